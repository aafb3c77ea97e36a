#pragma once

// What the benchmarks save and paste: a module of words in lines of 50 to 70
// characters, always the same for a given size and script: plain ASCII, or
// Russian or Japanese as modders writing in those languages type it.

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zq::bench {

enum class Script { Ascii, Cyrillic, Japanese };

// Exactly units UTF-16 units, each line ended by lineBreak (LF, as the Qt text
// box holds lines, or CR LF, as the Windows EDIT does).
inline Text makeModuleText(std::size_t units, std::u16string_view lineBreak, Script script = Script::Ascii)
{
    static constexpr std::u16string_view kAscii[] = {
        u"message", u"from",  u"the",    u"control", u"room", u"door",   u"opens", u"when", u"all",    u"three",
        u"valves",  u"are",   u"closed", u"report",  u"to",   u"sector", u"seven", u"and",  u"wait",   u"for",
        u"orders",  u"power", u"is",     u"low",     u"in",   u"lab",    u"B",     u"keep", u"moving", u"north",
    };
    static constexpr std::u16string_view kCyrillic[] = {
        u"сообщение", u"из",       u"комнаты", u"управления", u"дверь",       u"откроется", u"когда", u"все",
        u"три",       u"клапана",  u"закрыты", u"доложите",   u"в",           u"сектор",    u"семь",  u"и",
        u"ждите",     u"приказов", u"энергии", u"мало",       u"лаборатории", u"Б",         u"идите", u"на",
        u"север",     u"Ёлка",     u"объект",  u"щит",        u"№",           u"7",
    };
    // Japanese puts no space between words.
    static constexpr std::u16string_view kJapanese[] = {
        u"管制室", u"からの",   u"連絡", u"です", u"三つの", u"バルブ", u"が",   u"閉じる", u"と", u"扉",
        u"は",     u"開きます", u"第七", u"区画", u"に",     u"報告",   u"して", u"命令",   u"を", u"待て",
        u"B",      u"研究室",   u"の",   u"電力", u"低い",   u"北へ",   u"進め", u"、",     u"。", u"ｶﾅ",
    };
    const std::span<const std::u16string_view> words = script == Script::Cyrillic   ? std::span(kCyrillic)
                                                       : script == Script::Japanese ? std::span(kJapanese)
                                                                                    : std::span(kAscii);
    const std::u16string_view space = script == Script::Japanese ? u"" : u" ";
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
            if (column > 0 && !space.empty()) {
                text.push_back(space[0]);
                ++column;
            }
            for (const char16_t c : words[next() % words.size()]) {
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
