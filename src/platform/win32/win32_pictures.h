#pragma once

#include "win32_gdi.h"

#include <windows.h>

namespace zq::win32 {

// The program icon's image of this size, from the icon resource; where it
// holds none of that size the system takes the nearest one. Null on failure.
OwnedIcon loadProgramIcon(int size);

// The pictures for a screen of dpi: the image drawn for that DPI or the next
// up (drawnPictureDpi). The banner is shrunk to its size at dpi; the icon is
// drawn at its size by the box that shows it. Null on failure.
OwnedIcon programIconFor(UINT dpi);
OwnedBitmap bannerFor(UINT dpi);

} // namespace zq::win32
