#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string_view>

namespace zq {

// Writes the text to path in the system's code page with every line break as
// CR LF, converting and writing in pieces of about pieceUnits UTF-16 units so
// no whole copy of a large text is ever held. The target changes only once
// the whole text is on disk. On failure reason holds the system's word.
bool writeModuleText(Platform& platform, const Text& path, TextReader& text, Text& reason,
                     std::size_t pieceUnits = 64 * 1024);

} // namespace zq
