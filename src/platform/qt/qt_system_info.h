#pragma once

#include <QString>

namespace zq::qt {

// Linux has no registry. The value that names the System Information program
// is answered by the first of the known system-information programs found on
// PATH; an empty string when there is none.
QString findSystemInformationProgram();

// The registry key and value that this answer stands in for.
inline constexpr char kSystemInformationKey[] = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
inline constexpr char kSystemInformationValue[] = "PATH";

} // namespace zq::qt
