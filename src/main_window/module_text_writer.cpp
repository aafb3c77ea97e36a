#include "main_window/module_text_writer.h"

#include <algorithm>
#include <string>

namespace zq {

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

bool writeModuleText(Platform& platform, const Text& path, std::u16string_view text, Text& reason,
                     std::size_t pieceUnits)
{
    OpenResult opened = platform.openOutputFile(path);
    if (!opened.file) {
        reason = opened.reason;
        return false;
    }
    OutputFile& file = *opened.file;

    pieceUnits = std::max<std::size_t>(pieceUnits, 1);
    std::u16string piece;
    std::string bytes;
    char16_t previous = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(start + pieceUnits, text.size());
        // A surrogate pair is one character: never convert its halves apart.
        if (end < text.size() && isHighSurrogate(text[end - 1]))
            ++end;

        piece.clear();
        for (std::size_t i = start; i < end; ++i) {
            const char16_t unit = text[i];
            if (unit == u'\n' && previous != u'\r')
                piece.push_back(u'\r');
            piece.push_back(unit);
            previous = unit;
        }

        bytes.clear();
        platform.toAnsi(piece, bytes);
        if (!file.write(bytes)) {
            reason = file.reason();
            return false;
        }
        start = end;
    }

    if (!file.commit()) {
        reason = file.reason();
        return false;
    }
    return true;
}

} // namespace zq
