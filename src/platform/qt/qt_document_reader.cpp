#include "qt_document_reader.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zq::qt {

namespace {

// NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant: an overflow would not compile
constexpr std::size_t kPieceUnits = 64 * 1024;

// Gathers the blocks' texts into pieces. Qt's other ways out of a document
// do not fit: toPlainText() and QTextDocumentWriter turn U+00A0 into a
// space, toRawText() copies the whole text, and a QTextCursor lays out every
// block it passes. A block's text is a copy of that block alone.
class BlockWalk {
public:
    explicit BlockWalk(const QTextDocument* document) : block_(document->begin()) {}

    // Fills out with up to kPieceUnits units; 0 once the text is exhausted.
    std::size_t fill(char16_t* out)
    {
        std::size_t used = 0;
        while (used < kPieceUnits) {
            if (offset_ < text_.size()) {
                const auto take = static_cast<qsizetype>(
                    std::min(kPieceUnits - used, static_cast<std::size_t>(text_.size() - offset_)));
                const QChar* in = text_.constData() + offset_;
                for (qsizetype i = 0; i < take; ++i) {
                    const char16_t unit = in[i].unicode();
                    out[used + static_cast<std::size_t>(i)] = isSeparator(unit) ? u'\n' : unit;
                }
                offset_ += take;
                used += static_cast<std::size_t>(take);
            } else if (separatorDue_) {
                out[used++] = u'\n';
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
        return used;
    }

private:
    static bool isSeparator(char16_t unit) { return unit == QChar::ParagraphSeparator || unit == QChar::LineSeparator; }

    QTextBlock block_;
    QString text_;
    qsizetype offset_ = 0;
    bool separatorDue_ = false;
};

// Walking Qt's blocks is most of a large save's time, so a thread of its own
// walks ahead while the caller converts and writes the pieces it has. Only
// one thread uses the document at any time: the caller waits in next()
// while the walk runs and touches the document again only once the reader
// has gone. The pieces ahead are few, so the extra memory stays a handful of
// pieces and the longest line.
class BlockReader final : public TextReader {
public:
    explicit BlockReader(const QTextDocument* document) : walk_(document)
    {
        for (auto& slot : slots_)
            slot.units = std::make_unique_for_overwrite<char16_t[]>(kPieceUnits);
        try {
            walker_ = std::thread([this] { walkAhead(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller walks the blocks itself.
        }
    }

    ~BlockReader() override
    {
        if (!walker_.joinable())
            return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        walker_.join();
    }

    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool next(std::u16string_view& piece) override
    {
        if (!walker_.joinable()) {
            const std::size_t used = walk_.fill(slots_[0].units.get());
            piece = std::u16string_view(slots_[0].units.get(), used);
            return used > 0;
        }
        std::unique_lock lock(mutex_);
        if (holding_) {
            ++taken_;
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > taken_ || walked_; });
        if (filled_ == taken_)
            return false;
        const Slot& slot = slots_[taken_ % kSlots];
        holding_ = true;
        piece = std::u16string_view(slot.units.get(), slot.used);
        return true;
    }

private:
    static constexpr std::size_t kSlots = 4;

    struct Slot {
        std::unique_ptr<char16_t[]> units;
        std::size_t used = 0;
    };

    void walkAhead()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || filled_ - taken_ < kSlots; });
                if (stopping_)
                    return;
                index = filled_ % kSlots;
            }
            // The slot is the walker's alone until it is counted as filled.
            Slot& slot = slots_[index];
            slot.used = walk_.fill(slot.units.get());
            {
                const std::lock_guard lock(mutex_);
                if (slot.used == 0)
                    walked_ = true;
                else
                    ++filled_;
            }
            changed_.notify_all();
            if (slot.used == 0)
                return;
        }
    }

    BlockWalk walk_;
    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;
    std::size_t taken_ = 0;
    bool holding_ = false;
    bool walked_ = false;
    bool stopping_ = false;
    std::thread walker_;
};

} // namespace

std::unique_ptr<TextReader> readDocument(const QTextDocument* document)
{
    return std::make_unique<BlockReader>(document);
}

} // namespace zq::qt
