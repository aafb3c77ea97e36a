#pragma once

// What the benchmarks save and paste: a module of plain ASCII words in lines
// of 50 to 70 characters, always the same for a given size.

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zq::bench {

// Exactly units UTF-16 units, each line ended by lineBreak (LF, as the Qt text
// box holds lines, or CR LF, as the Windows EDIT does).
inline Text makeModuleText(std::size_t units, std::u16string_view lineBreak)
{
    static constexpr std::u16string_view kWords[] = {
        u"message", u"from", u"the", u"control", u"room", u"door", u"opens", u"when", u"all", u"three",
        u"valves", u"are", u"closed", u"report", u"to", u"sector", u"seven", u"and", u"wait", u"for",
        u"orders", u"power", u"is", u"low", u"in", u"lab", u"B", u"keep", u"moving", u"north",
    };
    Text text;
    text.reserve(units);
    std::uint32_t state = 0x2545F491u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (text.size() < units) {
        const std::size_t lineLength = 50 + next() % 21;
        std::size_t column = 0;
        while (column < lineLength && text.size() < units) {
            if (column > 0) {
                text.push_back(u' ');
                ++column;
            }
            for (const char16_t c : kWords[next() % std::size(kWords)]) {
                if (text.size() == units)
                    break;
                text.push_back(c);
                ++column;
            }
        }
        for (const char16_t c : lineBreak)
            if (text.size() < units)
                text.push_back(c);
    }
    return text;
}

// The size of the saved file: every line break written as CR LF.
inline std::size_t savedSize(std::u16string_view text)
{
    std::size_t bytes = text.size();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            ++bytes;
    return bytes;
}

} // namespace zq::bench
