#pragma once

#include <string>
#include <string_view>

namespace zq::qt {

// The Windows ANSI code page of a locale named as LC_CTYPE names it
// ("ru_RU.UTF-8", "sr_RS@latin", "C"): 1252 for C, POSIX and every language
// that has no code page of its own.
unsigned ansiCodePage(std::string_view localeName);
// iconv's name for the ANSI code page of the locale's LC_CTYPE ("CP1251"),
// the Linux counterpart of the Windows system's ANSI code page.
std::string ansiCodeSet();

// Converts character by character with no best fit, as Windows does: each
// character the code set lacks, or holds only as another character or as
// several, each surrogate pair it lacks and each unpaired surrogate becomes
// one "?" and adds one to replaced. The code set keeps ASCII as it is, as
// every ANSI code page does. Appends to out. false, with the system's reason,
// when the text cannot be converted at all.
bool encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out, std::size_t& replaced,
                     std::u16string& reason);
// Bytes the code set does not define become U+FFFD.
std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes);

} // namespace zq::qt
