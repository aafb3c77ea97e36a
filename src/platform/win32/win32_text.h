#pragma once

#include "platform/text.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace zq::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

inline std::wstring wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

inline Text fromWide(std::wstring_view text)
{
    return Text(text.begin(), text.end());
}

// The system's own words for an error code, without the trailing line break.
Text systemMessage(DWORD code);

} // namespace zq::win32
