#pragma once

#include "platform/text.h"

#include <windows.h>

#include <memory>

namespace zq::win32 {

// A control's text. A multi-line EDIT's is read in place from its own buffer,
// so a large module is not copied to be saved; valid while the control is
// unchanged.
std::unique_ptr<TextReader> readControlText(HWND control, bool multiLineEdit);

} // namespace zq::win32
