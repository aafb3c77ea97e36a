#pragma once

#include <string>
#include <string_view>

namespace zq::qt {

// The locale's character set (LC_CTYPE), the Linux counterpart of the
// Windows ANSI code page.
std::string localeCodeSet();

// Each character the code set cannot represent, and each unpaired surrogate,
// becomes one "?" and adds one to replaced. Appends to out. false, with the
// system's reason, when the text cannot be converted at all.
bool encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out, std::size_t& replaced,
                     std::u16string& reason);
// Bytes the code set does not define become U+FFFD.
std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes);

} // namespace zq::qt
