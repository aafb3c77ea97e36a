#pragma once

#include "platform/forms.h"

#include <windows.h>

#include <string_view>

namespace zq::win32 {

// Makes a static control that shows a picture answer screen readers itself,
// as a graphic with this name: Windows names a static by its text, and a
// picture's static keeps none.
void announceAsPicture(HWND picture, std::u16string_view name);

// Makes a button or a label announce its role itself, as it does on Windows.
void announceRole(HWND control, ControlKind kind);

} // namespace zq::win32
