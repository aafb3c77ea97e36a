#pragma once

#include "platform/platform.h"

#include <QString>

namespace zq::qt {

// Opens the target for a save that replaces it, or writes it in place where
// a replacement would not be the same file. Refuses a folder, anything that
// is not a regular file and a file the user may not write before it touches
// the disk.
OpenResult openOutputFile(const QString& path);

} // namespace zq::qt
