#pragma once

#include <string>
#include <string_view>

namespace zq::qt {

// The locale's character set (LC_CTYPE), the Linux counterpart of the
// Windows ANSI code page.
std::string localeCodeSet();

// Each character the code set cannot represent, and each unpaired surrogate,
// becomes one "?". Appends to out.
void encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out);
// Bytes the code set does not define become U+FFFD.
std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes);

} // namespace zq::qt
