#include "qt_document_reader.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace zq::qt {

namespace {

// Gathers the blocks' texts into a piece of its own. Qt's other ways out
// of a document do not fit: toPlainText() and QTextDocumentWriter turn
// U+00A0 into a space, toRawText() copies the whole text, and a QTextCursor
// lays out every block it passes. A block's text is a copy of that block
// alone: the extra memory is one piece and the longest line.
class BlockReader final : public TextReader {
public:
    explicit BlockReader(const QTextDocument* document) : block_(document->begin()), piece_(kPieceUnits) {}

    bool next(std::u16string_view& piece) override
    {
        std::size_t used = 0;
        while (used < kPieceUnits) {
            if (offset_ < text_.size()) {
                const auto take = static_cast<qsizetype>(
                    std::min(kPieceUnits - used, static_cast<std::size_t>(text_.size() - offset_)));
                const QChar* in = text_.constData() + offset_;
                char16_t* out = piece_.data() + used;
                for (qsizetype i = 0; i < take; ++i) {
                    const char16_t unit = in[i].unicode();
                    out[i] = isSeparator(unit) ? u'\n' : unit;
                }
                offset_ += take;
                used += static_cast<std::size_t>(take);
            } else if (separatorDue_) {
                piece_[used++] = u'\n';
                separatorDue_ = false;
            } else if (block_.isValid()) {
                text_ = block_.text();
                offset_ = 0;
                block_ = block_.next();
                // The last block ends the document; no separator follows it.
                separatorDue_ = block_.isValid();
            } else {
                break;
            }
        }
        piece = std::u16string_view(piece_.data(), used);
        return used > 0;
    }

private:
    static constexpr std::size_t kPieceUnits = 64 * 1024;

    static bool isSeparator(char16_t unit)
    {
        return unit == QChar::ParagraphSeparator || unit == QChar::LineSeparator;
    }

    QTextBlock block_;
    QString text_;
    qsizetype offset_ = 0;
    bool separatorDue_ = false;
    std::vector<char16_t> piece_;
};

} // namespace

std::unique_ptr<TextReader> readDocument(const QTextDocument* document)
{
    return std::make_unique<BlockReader>(document);
}

} // namespace zq::qt
