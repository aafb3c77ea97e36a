#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string_view>

namespace zq {

struct WriteResult {
    bool written = false;
    Text reason;              // the system's word when not written
    std::size_t replaced = 0; // characters the code page cannot hold, written as "?"
    Text warning;             // written, but the system's word on something doubtful
};

// Writes the text to path in the system's code page with every line break as
// CR LF, converting and writing in pieces of about pieceUnits UTF-16 units so
// no whole copy of a large text is ever held. The target changes only once
// the whole text is on disk.
WriteResult writeModuleText(Platform& platform, const Text& path, TextReader& text,
                            std::size_t pieceUnits = 64 * std::size_t{1024});

} // namespace zq
