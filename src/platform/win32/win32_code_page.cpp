#include "win32_platform.h"

#include "win32_text.h"

#include "platform/text.h"

#include <algorithm>

namespace zq::win32 {

namespace {

// Appends the text's units as bytes when they are all ASCII; otherwise
// leaves out as it was and returns false.
bool appendAscii(std::u16string_view text, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* bytes = out.data() + start;
    // Looked at a block at a time, so that a text beyond ASCII is given up
    // early; within a block the test does not branch.
    constexpr std::size_t kBlock = 1024;
    for (std::size_t done = 0; done < text.size(); done += kBlock) {
        const std::size_t end = std::min(text.size(), done + kBlock);
        char16_t seen = 0;
        for (std::size_t i = done; i < end; ++i) {
            seen |= text[i];
            bytes[i] = static_cast<char>(text[i]);
        }
        if (seen >= 0x80) {
            out.resize(start);
            return false;
        }
    }
    return true;
}

} // namespace

bool Win32Platform::toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const
{
    if (text.empty())
        return true;
    // Left to itself the conversion writes a surrogate pair as two "?" and
    // rejects flags and a replacement character for UTF-8.
    // Every ANSI code page, UTF-8 included, is ASCII in its first half, and a
    // module is mostly ASCII: such a piece needs no conversion call, and is
    // narrowed in the same pass that looks at it.
    if (appendAscii(text, out))
        return true;
    const bool utf8 = GetACP() == CP_UTF8;
    // A module rarely holds a surrogate: then the text is converted as it is.
    std::wstring units;
    const bool hasSurrogates = std::any_of(text.begin(), text.end(), isSurrogate);
    if (hasSurrogates) {
        units.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = characterUnitsAt(text, i);
            if (length == 2 && utf8)
                units.append(text.begin() + static_cast<std::ptrdiff_t>(i),
                             text.begin() + static_cast<std::ptrdiff_t>(i + 2));
            else if (isSurrogate(text[i]))
                units.push_back(L'?');
            else
                units.push_back(static_cast<wchar_t>(text[i]));
            i += length;
        }
    }
    const wchar_t* source = hasSurrogates ? units.data() : reinterpret_cast<const wchar_t*>(text.data());
    const int count = static_cast<int>(hasSurrogates ? units.size() : text.size());
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* replacement = utf8 ? nullptr : "?";
    // At most three bytes a unit (UTF-8), so one call does.
    const std::size_t start = out.size();
    out.resize(start + 3 * static_cast<std::size_t>(count));
    BOOL usedReplacement = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, flags, source, count, out.data() + start, 3 * count, replacement,
                                          utf8 ? nullptr : &usedReplacement);
    if (bytes <= 0) {
        out.resize(start);
        reason = systemMessage(GetLastError());
        return false;
    }
    out.resize(start + static_cast<std::size_t>(bytes));
    // No code page has "?" as the second byte of a double-byte character, so
    // every "?" the text did not hold is one replaced character.
    if (usedReplacement || hasSurrogates) {
        const auto questionMarks = [](auto begin, auto end) {
            return static_cast<std::size_t>(std::count(begin, end, '?'));
        };
        replaced += questionMarks(out.begin() + static_cast<std::ptrdiff_t>(start), out.end())
                    - questionMarks(text.begin(), text.end());
    }
    return true;
}

Text Win32Platform::fromAnsi(std::string_view bytes) const
{
    if (bytes.empty())
        return {};
    const int count = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(units, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, text.data(), units);
    return fromWide(text);
}

} // namespace zq::win32
