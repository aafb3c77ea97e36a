#include "qt_document_reader.h"

#include <QTextDocument>

// NOTE: Qt's public API either copies the whole text (toPlainText, toRawText:
// twice the file's size for an ASCII module) or looks every block up in the
// document's tree (four times slower than the copy). The document's fragment
// map hands out each stretch of text in place. This ties the program to the
// Qt it was built with; the Debian package depends on that exact version.
#include <private/qtextdocument_p.h>

namespace zq::qt {

namespace {

class FragmentReader final : public TextReader {
public:
    explicit FragmentReader(const QTextDocument* document)
        : document_(QTextDocumentPrivate::get(document)), buffer_(document_->buffer()),
          fragment_(document_->begin()), end_(document_->end()), remaining_(document->characterCount() - 1)
    {
    }

    bool next(std::u16string_view& piece) override
    {
        if (remaining_ > 0 && !pending_.empty())
            return take(piece);
        while (remaining_ > 0 && fragment_ != end_) {
            const QTextFragmentData* data = fragment_.value();
            ++fragment_;
            pending_ = std::u16string_view(
                reinterpret_cast<const char16_t*>(buffer_.constData()) + data->stringPosition, data->size_array[0]);
            if (!pending_.empty())
                return take(piece);
        }
        return false;
    }

private:
    static bool isSeparator(char16_t unit)
    {
        return unit == QChar::ParagraphSeparator || unit == QChar::LineSeparator;
    }

    // Hands out the pending text up to its next separator, or the separator
    // itself as LF. The document's last separator, which ends every
    // document, is not part of the text.
    bool take(std::u16string_view& piece)
    {
        std::size_t length = 0;
        while (length < pending_.size() && !isSeparator(pending_[length]))
            ++length;
        if (length == 0) {
            piece = u"\n";
            length = 1;
        } else {
            piece = pending_.substr(0, length);
        }
        if (static_cast<qsizetype>(length) > remaining_) {
            length = static_cast<std::size_t>(remaining_);
            piece = piece.substr(0, length);
        }
        pending_.remove_prefix(length);
        remaining_ -= static_cast<qsizetype>(length);
        return !piece.empty();
    }

    const QTextDocumentPrivate* document_;
    const QString buffer_; // shares the document's storage
    QTextDocumentPrivate::FragmentIterator fragment_;
    const QTextDocumentPrivate::FragmentIterator end_;
    qsizetype remaining_;
    std::u16string_view pending_;
};

} // namespace

std::unique_ptr<TextReader> readDocument(const QTextDocument* document)
{
    return std::make_unique<FragmentReader>(document);
}

} // namespace zq::qt
