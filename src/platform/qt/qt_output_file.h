#pragma once

#include "platform/platform.h"

#include <QString>

namespace zq::qt {

// Opens the target for an atomic replacement. Refuses a folder or anything
// that is not a regular file before it touches the disk.
OpenResult openOutputFile(const QString& path);

} // namespace zq::qt
