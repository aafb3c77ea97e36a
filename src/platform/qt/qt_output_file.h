#pragma once

#include "platform/platform.h"

#include <QSaveFile>

#include <memory>

namespace zq::qt {

// Opens the target for an atomic replacement. Refuses a folder or anything
// that is not a regular file before it touches the disk.
OpenResult openOutputFile(const QString& path);

// The same with a QSaveFile made by the caller, which lets tests put a
// faulty device in its place.
OpenResult openOutputFile(std::unique_ptr<QSaveFile> file);

} // namespace zq::qt
