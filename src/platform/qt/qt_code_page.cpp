#include "qt_code_page.h"

#include "platform/platform.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace zq::qt {

namespace {

class Converter {
public:
    Converter(const std::string& to, const char* from) : cd_(iconv_open(to.c_str(), from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

std::u16string systemReason(int error)
{
    const std::string text = std::strerror(error);
    return std::u16string(text.begin(), text.end());
}

bool isUtf8(const std::string& codeSet)
{
    return codeSet == "UTF-8" || codeSet == "utf8" || codeSet == "UTF8" || codeSet == "utf-8";
}

// The locale's code set on every current system, converted without iconv's
// per-character work: a module is mostly ASCII.
void encodeAsUtf8(std::u16string_view text, std::string& out, std::size_t& replaced)
{
    const std::size_t start = out.size();
    out.resize(start + text.size());
    // Blocks of ASCII are copied as they are, a block at a time: loops the
    // compiler vectorises.
    // The block is copied first: stores through char may alias the text.
    constexpr std::size_t kBlock = 16;
    std::size_t ascii = 0;
    for (; ascii + kBlock <= text.size(); ascii += kBlock) {
        char16_t block[kBlock];
        std::memcpy(block, text.data() + ascii, sizeof block);
        char16_t any = 0;
        for (const char16_t unit : block)
            any |= unit;
        if (any >= 0x80)
            break;
        char* o = out.data() + start + ascii;
        for (std::size_t k = 0; k < kBlock; ++k)
            o[k] = static_cast<char>(block[k]);
    }
    if (ascii == text.size())
        return;
    out.resize(start + ascii + 3 * (text.size() - ascii));
    char* o = out.data() + start + ascii;
    for (std::size_t i = ascii; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit < 0x80) {
            *o++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *o++ = static_cast<char>(0xC0 | (unit >> 6));
            *o++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            const char32_t c = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
            *o++ = '?';
            ++replaced;
        } else {
            *o++ = static_cast<char>(0xE0 | (unit >> 12));
            *o++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

} // namespace

std::string localeCodeSet()
{
    // QCoreApplication has set the locale from the environment by now.
    const char* codeSet = nl_langinfo(CODESET);
    return codeSet && *codeSet ? codeSet : "ANSI_X3.4-1968";
}

bool encodeToCodeSet(const std::string& codeSet, std::u16string_view text, std::string& out, std::size_t& replaced,
                     std::u16string& reason)
{
    if (isUtf8(codeSet)) {
        encodeAsUtf8(text, out, replaced);
        return true;
    }
    Converter converter(codeSet, "UTF-16LE");
    if (!converter.valid()) {
        const std::string name = codeSet;
        reason = u"No conversion to " + std::u16string(name.begin(), name.end()) + u": " + systemReason(errno);
        return false;
    }

    auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
    const std::size_t start = out.size();
    out.resize(start + text.size() + 16);
    std::size_t used = start;
    while (inLeft > 0) {
        if (out.size() - used < 16)
            out.resize(out.size() * 2);
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() + inLeft + 16);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) {
            reason = systemReason(errno);
            return false;
        }
        // EILSEQ: not representable, or an unpaired surrogate; EINVAL: a high
        // surrogate that ends the text. Either way one character becomes "?".
        const auto* unit = reinterpret_cast<const char16_t*>(in);
        std::size_t skip = sizeof(char16_t);
        if (inLeft >= 2 * sizeof(char16_t) && isHighSurrogate(unit[0]) && isLowSurrogate(unit[1]))
            skip *= 2;
        in += skip;
        inLeft -= skip;
        if (out.size() == used)
            out.resize(out.size() * 2);
        out[used++] = '?';
        ++replaced;
    }
    // Ends any shift state (stateful code sets only).
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    iconv(converter.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.resize(out.size() - outLeft);
    return true;
}

std::u16string decodeFromCodeSet(const std::string& codeSet, std::string_view bytes)
{
    std::u16string text;
    Converter converter("UTF-16LE", codeSet.c_str());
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

} // namespace zq::qt
