#include "qt_code_page.h"

#include "qt_platform.h"
#include "qt_windows_code_pages.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <functional>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zq::qt {

namespace {

std::u16string systemReason(int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc 2.32 and later keep the text per thread
    const std::string text = std::strerror(error);
    return std::u16string(text.begin(), text.end());
}

struct LocaleCodePage {
    std::string_view locale; // a language, with the territory or script where these decide
    unsigned codePage;
};

// The rows are packed as they read best, which clang-format cannot keep.
// clang-format off
// Windows gives every locale a default ANSI code page (LOCALE_IDEFAULTANSICODEPAGE
// in its National Language Support data), and the system's ANSI code page is
// the one of the system locale; Wine carries the same data and takes the
// system locale from LC_CTYPE. The code page follows the language, its
// script for the languages written in two, and the territory for Chinese.
// Languages missing here have 1252 or none at all (Hindi, Georgian); those
// get 1252 as well.
// WINE: Wine 8 gives a locale Windows has no locale number for (el_CY,
// sr_RS, az_AZ) 1252, and a language without a code page UTF-8.
constexpr LocaleCodePage kCodePages[] = {
    {"th", 874},
    {"ja", 932},
    {"zh", 936},
    {"ko", 949},
    {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950},
    {"bs", 1250}, {"cs", 1250}, {"hr", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250},
    {"sl", 1250}, {"sq", 1250}, {"sr@latin", 1250}, {"tk", 1250},
    {"az@cyrillic", 1251}, {"ba", 1251}, {"be", 1251}, {"bg", 1251}, {"bs@cyrillic", 1251}, {"ky", 1251},
    {"mk", 1251}, {"mn", 1251}, {"ru", 1251}, {"sah", 1251}, {"sr", 1251}, {"tg", 1251}, {"tt", 1251},
    {"uk", 1251}, {"uz@cyrillic", 1251},
    // In a script their language has no code page for.
    {"be@latin", 1252}, {"sd@devanagari", 1252},
    {"el", 1253},
    {"az", 1254}, {"tr", 1254}, {"uz", 1254},
    {"he", 1255},
    {"ar", 1256}, {"ckb", 1256}, {"fa", 1256}, {"pa_PK", 1256}, {"sd", 1256}, {"ug", 1256}, {"ur", 1256},
    {"et", 1257}, {"lt", 1257}, {"lv", 1257},
    {"vi", 1258},
};
// clang-format on

// Stores through char may alias the text, so each block is copied first;
// then both loops are ones the compiler vectorises.
std::size_t copyAscii(std::u16string_view text, char* out)
{
    constexpr std::size_t kBlock = 16;
    std::size_t n = 0;
    for (; n + kBlock <= text.size(); n += kBlock) {
        char16_t block[kBlock];
        std::memcpy(block, text.data() + n, sizeof block);
        char16_t any = 0;
        for (const char16_t unit : block)
            any |= unit;
        if (any >= 0x80)
            break;
        for (std::size_t k = 0; k < kBlock; ++k)
            out[n + k] = static_cast<char>(block[k]);
    }
    for (; n < text.size() && text[n] < 0x80; ++n)
        out[n] = static_cast<char>(text[n]);
    return n;
}

// Asks the converter about one unit at a time, so that no state of the
// converter (a letter held back for a combining mark that may follow) joins
// two characters.
class UnitEncoder {
public:
    explicit UnitEncoder(const std::string& codeSet) : to_(codeSet, "UTF-16LE"), from_("UTF-16LE", codeSet.c_str()) {}

    bool valid() const { return to_.valid() && from_.valid(); }

    enum class Result { Encoded, Lacking, Failed };

    // The unit's code into code and its length into length; Failed leaves
    // the reason in errno.
    Result encode(char16_t unit, char (&code)[16], std::size_t& length)
    {
        auto* in = reinterpret_cast<char*>(&unit);
        std::size_t inLeft = sizeof unit;
        char* out = code;
        std::size_t outLeft = sizeof code;
        iconv(to_.get(), nullptr, nullptr, nullptr, nullptr);
        const std::size_t result = iconv(to_.get(), &in, &inLeft, &out, &outLeft);
        if (result == static_cast<std::size_t>(-1))
            return errno == EILSEQ || errno == EINVAL ? Result::Lacking : Result::Failed;
        if (iconv(to_.get(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
            return Result::Failed;
        length = sizeof code - outLeft;
        // Irreversible conversions, a code that reads back as another
        // character (a best fit), or one that is several characters (a letter
        // and a combining mark): none is the character itself.
        if (result != 0 || length == 0 || decode(std::string_view(code, length)) != std::u16string(1, unit))
            return Result::Lacking;
        for (std::size_t prefix = 1; prefix < length; ++prefix)
            if (!decode(std::string_view(code, prefix)).empty())
                return Result::Lacking;
        return Result::Encoded;
    }

private:
    // What the bytes read back as; empty unless they are whole characters.
    std::u16string decode(std::string_view bytes)
    {
        char16_t units[16];
        auto* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        auto* out = reinterpret_cast<char*>(units);
        std::size_t outLeft = sizeof units;
        iconv(from_.get(), nullptr, nullptr, nullptr, nullptr);
        if (iconv(from_.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)
            || iconv(from_.get(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
            return {};
        return std::u16string(units, (sizeof units - outLeft) / sizeof(char16_t));
    }

    Iconv to_;
    Iconv from_;
};

// A code page's code for each UTF-16 unit: one byte (below 0x100), two bytes
// as lead << 8 | trail, or kLacking where the page holds no such character.
// No code page has 0xFF as a lead byte.
constexpr std::uint16_t kLacking = 0xFFFF;

struct CodePageTable {
    std::array<std::uint16_t, 0x10000> codes;
};

std::u16string unitName(char16_t unit)
{
    char name[8];
    // NOLINTNEXTLINE(cert-err33-c): six characters of a 16-bit number always fit
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(unit));
    return std::u16string(name, name + std::strlen(name));
}

// The code set's code of every unit, glibc's where Windows' agrees and
// Windows' where they differ. Surrogates stay without a code.
bool buildTable(const std::string& codeSet, CodePageTable& table, std::u16string& reason)
{
    const std::u16string name(codeSet.begin(), codeSet.end());
    UnitEncoder encoder(codeSet);
    if (!encoder.valid()) {
        reason = u"No conversion to " + name + u": " + systemReason(errno);
        return false;
    }
    table.codes.fill(kLacking);
    for (std::uint16_t unit = 0; unit < 0x80; ++unit)
        table.codes[unit] = unit;
    for (std::uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
        if (isSurrogate(static_cast<char16_t>(unit)))
            continue;
        char code[16];
        std::size_t length = 0;
        switch (encoder.encode(static_cast<char16_t>(unit), code, length)) {
        case UnitEncoder::Result::Failed:
            reason = u"Converting " + unitName(static_cast<char16_t>(unit)) + u" to " + name + u": "
                     + systemReason(errno);
            return false;
        case UnitEncoder::Result::Lacking:
            break;
        case UnitEncoder::Result::Encoded:
            if (length > 2) {
                const std::string bytes = std::to_string(length);
                reason = name + u" writes " + unitName(static_cast<char16_t>(unit)) + u" in "
                         + std::u16string(bytes.begin(), bytes.end())
                         + u" bytes, and no Windows ANSI code page needs more than two";
                return false;
            }
            table.codes[unit] = static_cast<std::uint16_t>(length == 1 ? static_cast<unsigned char>(code[0])
                                                                       : static_cast<unsigned char>(code[0]) << 8
                                                                             | static_cast<unsigned char>(code[1]));
            break;
        }
    }
    // Only a name that is all of CP and a number is a Windows code page's.
    unsigned codePage = 0;
    const std::string_view digits = codeSet.starts_with("CP") ? std::string_view(codeSet).substr(2) : std::string_view();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), codePage);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
        for (const CodePageDifference& difference : windowsCodePageDifferences())
            if (difference.codePage == codePage)
                for (std::uint32_t k = 0; k < difference.count; ++k)
                    table.codes[difference.firstUnit + k] = difference.firstCode == 0
                                                                ? kLacking
                                                                : static_cast<std::uint16_t>(difference.firstCode + k);
    return true;
}

// Built at the first save that needs it and kept: a page is 128 KiB, and a
// program writes one code page.
const CodePageTable* tableFor(const std::string& codeSet, std::u16string& reason)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CodePageTable>, std::less<>> tables;
    const std::lock_guard lock(mutex);
    const auto found = tables.find(codeSet);
    if (found != tables.end())
        return found->second.get();
    auto table = std::make_unique<CodePageTable>();
    if (!buildTable(codeSet, *table, reason))
        return nullptr;
    return tables.emplace(codeSet, std::move(table)).first->second.get();
}

} // namespace

unsigned ansiCodePage(std::string_view localeName)
{
    // language[_territory][.charset][@modifier]
    const std::size_t at = localeName.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : localeName.substr(at);
    const std::string_view name = localeName.substr(0, std::min(at, localeName.find('.')));
    const std::string_view language = name.substr(0, name.find('_'));
    const std::string candidates[] = {std::string(name) + std::string(modifier),
                                      std::string(language) + std::string(modifier), std::string(name),
                                      std::string(language)};
    for (const std::string& candidate : candidates)
        for (const LocaleCodePage& entry : kCodePages)
            if (entry.locale == candidate)
                return entry.codePage;
    return 1252;
}

std::string ansiCodeSet()
{
    // QCoreApplication has set the locale from the environment by now.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a query; nothing changes the locale after the start
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    return "CP" + std::to_string(ansiCodePage(locale ? locale : ""));
}

bool encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out, std::size_t& replaced,
                     std::u16string& reason)
{
    // Room for a byte a unit, all an ASCII text needs.
    const std::size_t start = out.size();
    out.resize(start + text.size());
    const std::size_t ascii = copyAscii(text, out.data() + start);
    if (ascii == text.size())
        return true;
    const CodePageTable* table = tableFor(codeSet, reason);
    if (!table) {
        out.resize(start);
        return false;
    }
    // At most two bytes a unit from here on.
    out.resize(start + ascii + 2 * (text.size() - ascii));
    char* bytes = out.data() + start + ascii;
    std::size_t lacking = 0;
    // Without a branch on the code's length: a mix of one- and two-byte
    // codes (spaces among kana) would mispredict at every change.
    const std::uint16_t* codes = table->codes.data();
    for (std::size_t i = ascii; i < text.size();) {
        const std::uint16_t code = codes[text[i]];
        if (code == kLacking) [[unlikely]] {
            *bytes++ = '?';
            ++lacking;
            i += characterUnitsAt(text, i);
            continue;
        }
        const std::size_t twoBytes = code > 0xFF ? 1 : 0;
        bytes[0] = static_cast<char>(code >> 8);
        bytes[twoBytes] = static_cast<char>(code & 0xFF);
        bytes += 1 + twoBytes;
        ++i;
    }
    replaced += lacking;
    out.resize(static_cast<std::size_t>(bytes - out.data()));
    return true;
}

std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes)
{
    std::u16string text;
    Iconv converter("UTF-16LE", codeSet.c_str());
    if (!converter.valid()) {
        for (const char byte : bytes)
            text.push_back(static_cast<unsigned char>(byte) < 0x80 ? static_cast<char16_t>(byte) : u'\xFFFD');
        return text;
    }
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    text.resize(bytes.size() + 1);
    std::size_t used = 0;
    while (inLeft > 0) {
        auto* outPtr = reinterpret_cast<char*>(text.data() + used);
        std::size_t outLeft = (text.size() - used) * sizeof(char16_t);
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        used = text.size() - outLeft / sizeof(char16_t);
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            text.resize(text.size() * 2);
            continue;
        }
        ++in;
        --inLeft;
        if (used == text.size())
            text.resize(text.size() * 2);
        text[used++] = u'\xFFFD';
    }
    text.resize(used);
    return text;
}

bool QtPlatform::toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const
{
    return encodeToCodeSet(codeSet_, text, out, replaced, reason);
}

Text QtPlatform::fromAnsi(std::string_view bytes) const
{
    return decodeFromCodeSet(codeSet_, bytes);
}

} // namespace zq::qt
