#include "qt_document_reader.h"

#include <QTextDocument>

#include <algorithm>
#include <vector>

// NOTE: Qt's public API either copies the whole text (toPlainText, toRawText:
// twice the file's size for an ASCII module) or looks every block up in the
// document's tree (four times slower than the copy). The document's fragment
// map hands out each stretch of text in place. This ties the program to the
// Qt it was built with; the Debian package depends on that exact version.
#include <private/qtextdocument_p.h>

namespace zq::qt {

namespace {

// Copies the text a stretch of fragments at a time into a piece of its own,
// the document's block and line separators as LF: one loop over each
// fragment, which the compiler vectorises, and one piece for many lines.
class FragmentReader final : public TextReader {
public:
    explicit FragmentReader(const QTextDocument* document)
        : document_(QTextDocumentPrivate::get(document)), buffer_(document_->buffer()),
          fragment_(document_->begin()), end_(document_->end()), remaining_(document->characterCount() - 1),
          piece_(kPieceUnits)
    {
    }

    bool next(std::u16string_view& piece) override
    {
        std::size_t used = 0;
        // The document's last separator, which ends every document, is not
        // part of the text: remaining_ stops before it.
        while (remaining_ > 0 && used < kPieceUnits) {
            if (pending_.empty()) {
                if (fragment_ == end_)
                    break;
                const QTextFragmentData* data = fragment_.value();
                ++fragment_;
                pending_ = std::u16string_view(reinterpret_cast<const char16_t*>(buffer_.constData())
                                                   + data->stringPosition,
                                               data->size_array[0]);
                continue;
            }
            const std::size_t take =
                std::min({pending_.size(), kPieceUnits - used, static_cast<std::size_t>(remaining_)});
            char16_t* out = piece_.data() + used;
            for (std::size_t i = 0; i < take; ++i)
                out[i] = isSeparator(pending_[i]) ? u'\n' : pending_[i];
            pending_.remove_prefix(take);
            remaining_ -= static_cast<qsizetype>(take);
            used += take;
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

    const QTextDocumentPrivate* document_;
    const QString buffer_; // shares the document's storage
    QTextDocumentPrivate::FragmentIterator fragment_;
    const QTextDocumentPrivate::FragmentIterator end_;
    qsizetype remaining_;
    std::u16string_view pending_;
    std::vector<char16_t> piece_;
};

} // namespace

std::unique_ptr<TextReader> readDocument(const QTextDocument* document)
{
    return std::make_unique<FragmentReader>(document);
}

} // namespace zq::qt
