#include "win32_dialog_template.h"

#include <cstring>

namespace zq::win32 {

std::vector<WORD> dialogTemplate(const FormRecord& form)
{
    DLGTEMPLATE header{};
    header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    if (form.border == Border::FixedDialog)
        header.style |= DS_MODALFRAME;
    std::vector<WORD> words(sizeof header / sizeof(WORD));
    std::memcpy(words.data(), &header, sizeof header);
    words.push_back(0); // no menu
    words.push_back(0); // the standard dialog class
    words.insert(words.end(), form.caption.begin(), form.caption.end());
    words.push_back(0);
    return words;
}

} // namespace zq::win32
