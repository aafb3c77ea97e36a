#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace zq::qt {

// An iconv conversion from one code set to another, open while it lives.
class Iconv {
public:
    Iconv(const std::string& to, const char* from) : cd_(iconv_open(to.c_str(), from)) {}
    ~Iconv()
    {
        if (valid())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The Windows ANSI code page of a locale named as LC_CTYPE names it
// ("ru_RU.UTF-8", "sr_RS@latin", "C"): 1252 for C, POSIX and every language
// that has no code page of its own.
unsigned ansiCodePage(std::string_view localeName);
// iconv's name for the ANSI code page of the locale's LC_CTYPE ("CP1251"),
// the Linux counterpart of the Windows system's ANSI code page.
std::string ansiCodeSet();

// Converts character by character with no best fit, as Windows does, with
// Windows' own codes where its table and the converter's differ: each
// character the code set lacks, or holds only as another character or as
// several, each surrogate pair and each unpaired surrogate becomes one "?"
// and adds one to replaced. The code set keeps ASCII as it is, as every ANSI
// code page does, and writes no character in more than two bytes. The first
// text with a character beyond ASCII builds the code set's table, kept for
// every later call. Appends to out. false, with the reason, when the code
// set cannot be opened or is no such code set; a pure-ASCII text never fails.
bool encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out, std::size_t& replaced,
                     std::u16string& reason);
// Bytes the code set does not define become U+FFFD.
std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes);

} // namespace zq::qt
