#pragma once

#include <cstdint>
#include <span>

namespace zq::qt {

// Where Windows' table for an ANSI code page and glibc's converter of the same
// name ("CP932") disagree: count units from firstUnit on are written as the
// codes from firstCode on, one apart (a one-byte code is below 0x100, a
// two-byte one is lead << 8 | trail), or as "?" when firstCode is 0.
struct CodePageDifference {
    std::uint16_t codePage;
    char16_t firstUnit;
    std::uint16_t firstCode;
    std::uint16_t count;
};

std::span<const CodePageDifference> windowsCodePageDifferences();

} // namespace zq::qt
