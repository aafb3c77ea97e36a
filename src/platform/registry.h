#pragma once

// The numbers of the registry calls of the platform interface, which are
// those of Windows' own.

#include <cstdint>
#include <string_view>

namespace zq {

// The registry, as the Windows "A" functions see it: names and string data
// in the system ANSI code page, results as Windows error codes.
using RegistryKey = std::uintptr_t;
inline constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;
inline constexpr std::uint32_t kKeyRead = 0x20019u;
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorMoreData = 234;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;

// The value in which Windows names its System Information program. Linux has
// no registry: its backend answers this one value from what it finds.
inline constexpr std::string_view kSystemInformationKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
inline constexpr std::string_view kSystemInformationValue = "PATH";

} // namespace zq
