#include "win32_pictures.h"

#include "win32_resources.h"

#include "platform/layout.h"

namespace zq::win32 {

OwnedIcon loadProgramIcon(int size)
{
    return OwnedIcon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZQ_IDI_PROGRAM),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

OwnedIcon programIconFor(UINT dpi)
{
    // The icon holds an image of each drawn size.
    return loadProgramIcon(pictureSize(Picture::ProgramIcon, drawnPictureDpi(static_cast<int>(dpi))).width);
}

OwnedBitmap bannerFor(UINT dpi)
{
    const int drawn = drawnPictureDpi(static_cast<int>(dpi));
    const int id = drawn == 96 ? ZQ_IDB_BANNER : drawn == 144 ? ZQ_IDB_BANNER_144 : ZQ_IDB_BANNER_192;
    OwnedBitmap bitmap(static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
    const PixelSize size = pictureSize(Picture::Banner, static_cast<int>(dpi));
    BITMAP loaded{};
    if (bitmap && GetObjectW(bitmap.get(), sizeof loaded, &loaded)
        && (loaded.bmWidth != size.width || loaded.bmHeight != size.height))
        bitmap.reset(static_cast<HBITMAP>(CopyImage(bitmap.get(), IMAGE_BITMAP, size.width, size.height, 0)));
    return bitmap;
}

} // namespace zq::win32
