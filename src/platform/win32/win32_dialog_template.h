#pragma once

#include "platform/forms.h"

#include <windows.h>

#include <vector>

namespace zq::win32 {

// A dialog template with the form's frame and caption and no controls: they
// are created at WM_INITDIALOG in pixels, since dialog units cannot express
// twips exactly.
std::vector<WORD> dialogTemplate(const FormRecord& form);

} // namespace zq::win32
