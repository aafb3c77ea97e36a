#pragma once

#include "platform/platform.h"

#include <memory>

class QTextDocument;

namespace zq::qt {

// Reads a plain-text document where it is stored, without copying it out:
// paragraph and line separators come out as LF, every other character as
// typed. The document must not change while the reader is in use.
std::unique_ptr<TextReader> readDocument(const QTextDocument* document);

} // namespace zq::qt
