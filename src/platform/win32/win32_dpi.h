#pragma once

#include "platform/layout.h"

#include <windows.h>

namespace zq::win32 {

// The calls for per-monitor DPI are newer than Windows 7: each falls back to
// the system DPI where they are missing.
UINT dpiOf(HWND hwnd);
void adjustWindowRect(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);
// Per-monitor aware dialogs would otherwise rescale themselves as well.
void disableDialogRescaling(HWND dialog);

inline int scale(int pixelsAt96Dpi, UINT dpi)
{
    return scaledPixels(pixelsAt96Dpi, static_cast<int>(dpi));
}

} // namespace zq::win32
