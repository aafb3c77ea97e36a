#pragma once

#include "platform/text.h"

#include <memory>

class QTextDocument;

namespace zq::qt {

// Reads a plain-text document a block at a time through Qt's public API,
// in pieces of about 64 Ki UTF-16 units: the separators between blocks and
// the line separators (Shift+Enter) come out as LF, every other character
// as typed. A thread of the reader's own walks the document: nothing else
// may use the document until the reader is gone.
std::unique_ptr<TextReader> readDocument(const QTextDocument* document);

} // namespace zq::qt
