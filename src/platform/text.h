#pragma once

// Text as the program holds it, and the rules every backend applies to it.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zq {

// Text is UTF-16 inside the program; each backend converts at its own edge.
using Text = std::u16string;

// The halves of a character beyond the 16-bit range.
constexpr bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool isSurrogate(char16_t unit)
{
    return isHighSurrogate(unit) || isLowSurrogate(unit);
}

// The units of the character at i: two for a surrogate pair, one for any
// other unit. An unpaired surrogate is thus one character, which no code page
// holds: it is written as one "?".
constexpr std::size_t characterUnitsAt(std::u16string_view text, std::size_t i)
{
    return isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
}

// A control's text, read in pieces so that a large text is never copied
// whole. Line breaks are CR LF on some platforms and LF alone on others; the
// text file writer writes every one as CR LF.
class TextReader {
public:
    virtual ~TextReader() = default;
    // The next piece of the text; false once the text is exhausted. A piece
    // stays valid until the next call.
    virtual bool next(std::u16string_view& piece) = 0;
};

// Reads a text of its own in one piece.
class CopiedTextReader final : public TextReader {
public:
    explicit CopiedTextReader(Text text) : text_(std::move(text)) {}
    bool next(std::u16string_view& piece) override
    {
        if (done_ || text_.empty())
            return false;
        piece = text_;
        done_ = true;
        return true;
    }

private:
    Text text_;
    bool done_ = false;
};

} // namespace zq
