#include "save/interrupted_save.h"

#include <array>

namespace zq::save {

namespace {

constexpr std::string_view kFirstLine = "ZQ File Creator: a save writing over a file in place\n";
// NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant: an overflow would not compile
constexpr std::size_t kLongestRecord = 64 * 1024;

void appendUtf8(std::string& out, std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (characterUnitsAt(text, i) == 2) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
}

// false for bytes that are not UTF-8.
bool fromUtf8(std::string_view bytes, Text& text)
{
    text.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next >> 6 != 2)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (code >> 10));
            text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
        i += length;
    }
    // Only the bytes the writer makes: no overlong form, nothing past
    // U+10FFFF, no pair written as two surrogates, each of which would read
    // as a name other than the one spelt.
    std::string again;
    appendUtf8(again, text);
    return again == bytes;
}

constexpr std::array<std::string_view, 3> kKeys = {"file=", "copy=", "time="};

} // namespace

std::string recordBytes(const InterruptedSave& save)
{
    std::string bytes(kFirstLine);
    const Text* values[] = {&save.file, &save.copy, &save.time};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        bytes += kKeys[i];
        appendUtf8(bytes, *values[i]);
        bytes += '\n';
    }
    return bytes;
}

bool readRecord(std::string_view bytes, InterruptedSave& save)
{
    if (bytes.substr(0, kFirstLine.size()) != kFirstLine)
        return false;
    bytes.remove_prefix(kFirstLine.size());
    Text* values[] = {&save.file, &save.copy, &save.time};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::size_t end = bytes.find('\n');
        if (bytes.substr(0, kKeys[i].size()) != kKeys[i] || end == std::string_view::npos
            || !fromUtf8(bytes.substr(kKeys[i].size(), end - kKeys[i].size()), *values[i]))
            return false;
        bytes.remove_prefix(end + 1);
    }
    return bytes.empty() && !save.file.empty() && !save.copy.empty();
}

std::vector<InterruptedSave> takeInterruptedSaves(FileSystem& files)
{
    std::vector<InterruptedSave> found;
    Handle folder = kNoHandle;
    Text path;
    std::vector<Text> names;
    if (files.findStateFolder(folder, path) || folder == kNoHandle)
        return found;
    if (!files.listFolder(folder, names)) {
        for (const Text& name : names) {
            if (name.compare(0, kRecordPrefix.size(), kRecordPrefix) != 0)
                continue;
            Handle record = kNoHandle;
            if (files.openOwnFile(folder, name, record))
                continue;
            std::string bytes(kLongestRecord, '\0');
            std::size_t got = 0;
            const Failure read = files.readAt(record, 0, std::span(bytes.data(), bytes.size()), got);
            files.close(record);
            if (read)
                continue;
            bytes.resize(got);
            InterruptedSave save;
            // A record cut short was never whole: its save had not begun
            // to write over the file.
            if (readRecord(bytes, save) && files.present(save.copy))
                found.push_back(std::move(save));
            files.remove(folder, name);
        }
    }
    files.close(folder);
    return found;
}

Text interruptedSaveNotice(const InterruptedSave& save)
{
    Text when = save.time;
    if (const std::size_t blank = when.find(u' '); blank != Text::npos)
        when.replace(blank, 1, u" at ");
    return u"The save of \"" + save.file + u"\"" + (when.empty() ? Text() : u" on " + when)
           + u" was interrupted, so the file may hold part of the new text. Its old text is kept in \"" + save.copy
           + u"\".";
}

} // namespace zq::save
