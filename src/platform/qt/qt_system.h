#pragma once

#include <QString>

namespace zq::qt {

// Linux has no registry. The value that names the System Information program
// is answered by the first of the known system-information programs found on
// PATH; an empty string when there is none.
QString findSystemInformationProgram();

} // namespace zq::qt
