#include "main_window/module_text_writer.h"

#include <algorithm>
#include <string>

namespace zq {

namespace {

// Gathers the text into pieces with CR LF line breaks and hands each full
// piece to the code page conversion and the file.
class PieceWriter {
public:
    PieceWriter(Platform& platform, OutputFile& file, std::size_t pieceUnits)
        : platform_(platform), file_(file), pieceUnits_(std::max<std::size_t>(pieceUnits, 2))
    {
        piece_.reserve(pieceUnits_ + 2);
    }

    bool add(std::u16string_view text)
    {
        while (!text.empty()) {
            // A whole piece whose line breaks all have their CR is converted
            // where it is, not copied: all of a text with CR LF breaks but
            // its end.
            if (piece_.empty()) {
                if (const std::size_t direct = directPiece(text)) {
                    if (!write(text.substr(0, direct)))
                        return false;
                    previous_ = text[direct - 1];
                    text.remove_prefix(direct);
                    continue;
                }
            }
            const std::size_t room = pieceUnits_ - std::min(piece_.size(), pieceUnits_ - 1);
            std::size_t take = std::min(room, text.size());
            const std::size_t lineFeed = text.substr(0, take).find(u'\n');
            if (lineFeed != std::u16string_view::npos)
                take = lineFeed;
            piece_.append(text.substr(0, take));
            if (take > 0)
                previous_ = text[take - 1];
            if (lineFeed != std::u16string_view::npos) {
                if (previous_ != u'\r')
                    piece_.push_back(u'\r');
                piece_.push_back(u'\n');
                previous_ = u'\n';
                ++take;
            }
            text.remove_prefix(take);
            if (piece_.size() >= pieceUnits_ && !flush(false))
                return false;
        }
        return true;
    }

    bool finish() { return piece_.empty() || flush(true); }

    Text reason() const { return conversionFailure_.empty() ? file_.reason() : conversionFailure_; }
    std::size_t replaced() const { return replaced_; }

private:
    // The length of the piece at the text's start that needs no CR added,
    // or 0 when it is shorter than a whole piece. It ends before a high
    // surrogate, whose pair may go on in the next part read.
    std::size_t directPiece(std::u16string_view text) const
    {
        if (text.size() < pieceUnits_)
            return 0;
        text = text.substr(0, pieceUnits_);
        for (auto at = std::find(text.begin(), text.end(), u'\n'); at != text.end();
             at = std::find(at + 1, text.end(), u'\n'))
            if ((at == text.begin() ? previous_ : at[-1]) != u'\r')
                return 0;
        return text.size() - (isHighSurrogate(text.back()) ? 1 : 0);
    }

    bool flush(bool last)
    {
        // A surrogate pair is one character: never convert its halves apart.
        const std::size_t keep = !last && isHighSurrogate(piece_.back()) ? 1 : 0;
        if (!write(std::u16string_view(piece_).substr(0, piece_.size() - keep)))
            return false;
        piece_.erase(0, piece_.size() - keep);
        return true;
    }

    bool write(std::u16string_view units)
    {
        bytes_.clear();
        if (!platform_.toAnsi(units, bytes_, replaced_, conversionFailure_)) {
            if (conversionFailure_.empty())
                conversionFailure_ = u"The text could not be converted to the system's code page";
            return false;
        }
        return file_.write(bytes_);
    }

    Platform& platform_;
    OutputFile& file_;
    const std::size_t pieceUnits_;
    std::u16string piece_;
    std::string bytes_;
    char16_t previous_ = 0;
    std::size_t replaced_ = 0;
    Text conversionFailure_;
};

} // namespace

WriteResult writeModuleText(Platform& platform, const Text& path, TextReader& text, std::size_t pieceUnits)
{
    OpenResult opened = platform.openOutputFile(path);
    if (!opened.file)
        return {false, opened.reason, 0, {}};

    PieceWriter writer(platform, *opened.file, pieceUnits);
    std::u16string_view piece;
    while (text.next(piece))
        if (!writer.add(piece))
            return {false, writer.reason(), writer.replaced(), {}};
    if (!writer.finish())
        return {false, writer.reason(), writer.replaced(), {}};
    if (!opened.file->commit())
        return {false, opened.file->reason(), writer.replaced(), {}};
    return {true, {}, writer.replaced(), opened.file->warning()};
}

} // namespace zq
