#include "save/interrupted_save.h"

#include <array>
#include <cstdint>
#include <string>

namespace zq::save {

namespace {

// Records of this kind escape the backslash, CR and LF in their values, so
// that every name a system allows reads back the same; the first kind
// wrote them raw, and a name with a line break in it could not be read.
constexpr std::string_view kFirstLine = "ZQ File Creator: a save writing over a file in place, names escaped\n";
constexpr std::string_view kRawFirstLine = "ZQ File Creator: a save writing over a file in place\n";
// Far past any record of real paths (four of Windows' longest, 32,767
// units, at three bytes a unit, each byte escaped); a file longer than this
// is no record.
constexpr std::size_t kLongestRecord = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kReadPiece = std::size_t{64} * 1024;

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

Text decimal(std::size_t number)
{
    const std::string digits = std::to_string(number);
    return Text(digits.begin(), digits.end());
}

void appendEscaped(std::string& out, std::u16string_view text)
{
    std::string plain;
    appendUtf8(plain, text);
    for (const char c : plain) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
}

// false for an escape that no record writes.
bool unescape(std::string_view bytes, std::string& plain)
{
    plain.clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\\') {
            plain += bytes[i];
            continue;
        }
        if (++i == bytes.size())
            return false;
        switch (bytes[i]) {
        case '\\':
            plain += '\\';
            break;
        case 'n':
            plain += '\n';
            break;
        case 'r':
            plain += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 4> kKeys = {"file=", "copy=", "time=", "making="};
constexpr std::size_t kCompared = std::size_t{256} * 1024;

void removeFile(FileSystem& files, const Text& path)
{
    Target file;
    if (path.empty() || files.openTarget(path, file))
        return;
    if (file.exists)
        files.remove(file.folder, file.name);
    files.close(file.folder);
}

// A file at path, open to read, and the folder that holds it.
bool openFile(FileSystem& files, const Text& path, Target& target, Handle& file)
{
    if (files.openTarget(path, target))
        return false;
    if (target.exists && !files.openForOverwrite(target, file))
        return true;
    files.close(target.folder);
    return false;
}

// Whether two files hold the same bytes; false where either cannot be read.
bool sameBytes(FileSystem& files, const Text& one, const Text& other)
{
    Target targets[2];
    Handle handles[2] = {kNoHandle, kNoHandle};
    bool same = openFile(files, one, targets[0], handles[0]) && openFile(files, other, targets[1], handles[1]);
    std::uint64_t sizes[2] = {0, 1};
    same = same && !files.size(handles[0], sizes[0]) && !files.size(handles[1], sizes[1]) && sizes[0] == sizes[1];
    std::string pieces[2] = {std::string(kCompared, '\0'), std::string(kCompared, '\0')};
    for (std::uint64_t offset = 0; same && offset < sizes[0];) {
        std::size_t got[2] = {0, 0};
        for (int i = 0; i < 2; ++i)
            same = same && !files.readAt(handles[i], offset, std::span(pieces[i].data(), pieces[i].size()), got[i]);
        same = same && got[0] == got[1] && got[0] > 0 && pieces[0].compare(0, got[0], pieces[1], 0, got[1]) == 0;
        offset += got[0];
    }
    for (int i = 0; i < 2; ++i) {
        if (handles[i] != kNoHandle) {
            files.close(handles[i]);
            files.close(targets[i].folder);
        }
    }
    return same;
}

} // namespace

std::string recordBytes(const InterruptedSave& save)
{
    std::string bytes(kFirstLine);
    const Text* values[] = {&save.file, &save.copy, &save.time, &save.making};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        bytes += kKeys[i];
        appendEscaped(bytes, *values[i]);
        bytes += '\n';
    }
    return bytes;
}

RecordRead readRecord(std::string_view bytes, InterruptedSave& save)
{
    const auto startsWith = [](std::string_view bytes, std::string_view start) {
        return bytes.substr(0, start.size()) == start;
    };
    // What a record's first bytes may be when it was cut short as it was written.
    const auto cutShort = [&](std::string_view rest, std::string_view expected) {
        return rest.size() < expected.size() && startsWith(expected, rest);
    };
    const bool escaped = startsWith(bytes, kFirstLine);
    if (!escaped && !startsWith(bytes, kRawFirstLine))
        return cutShort(bytes, kFirstLine) ? RecordRead::CutShort : RecordRead::Unreadable;
    bytes.remove_prefix(escaped ? kFirstLine.size() : kRawFirstLine.size());
    save = {};
    Text* values[] = {&save.file, &save.copy, &save.time, &save.making};
    std::string plain;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Records of the first kind may name no copy in the making.
        if (i == 3 && !escaped && bytes.empty())
            break;
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            return startsWith(bytes, kKeys[i]) || cutShort(bytes, kKeys[i]) ? RecordRead::CutShort
                                                                            : RecordRead::Unreadable;
        if (!startsWith(bytes, kKeys[i]))
            return RecordRead::Unreadable;
        const std::string_view value = bytes.substr(kKeys[i].size(), end - kKeys[i].size());
        if (escaped && !unescape(value, plain))
            return RecordRead::Unreadable;
        if (!escaped)
            plain.assign(value);
        if (!fromUtf8(plain, *values[i]))
            return RecordRead::Unreadable;
        bytes.remove_prefix(end + 1);
    }
    return bytes.empty() && !save.file.empty() && !save.copy.empty() ? RecordRead::Whole : RecordRead::Unreadable;
}

namespace {

// The whole record, up to kLongestRecord bytes; false where it cannot be
// read or is longer.
bool readWhole(FileSystem& files, Handle record, std::string& bytes)
{
    bytes.clear();
    for (;;) {
        const std::size_t had = bytes.size();
        if (had > kLongestRecord)
            return false;
        bytes.resize(had + kReadPiece);
        std::size_t got = 0;
        if (files.readAt(record, had, std::span(bytes.data() + had, kReadPiece), got))
            return false;
        bytes.resize(had + got);
        if (got == 0)
            return true;
    }
}

} // namespace

std::vector<InterruptedSave> findInterruptedSaves(FileSystem& files)
{
    std::vector<InterruptedSave> found;
    Handle folder = kNoHandle;
    Text path;
    std::vector<Text> names;
    if (files.findStateFolder(folder, path) || folder == kNoHandle)
        return found;
    if (!files.listFolder(folder, names)) {
        for (const Text& name : names) {
            const std::u16string_view view(name);
            const bool done = view.starts_with(kDonePrefix);
            const bool making = view.starts_with(kRecordMakingPrefix)
                                && view.substr(kRecordMakingPrefix.size()).starts_with(kRecordPrefix);
            if (!done && !making && !view.starts_with(kRecordPrefix))
                continue;
            Handle record = kNoHandle;
            if (files.openOwnFile(folder, name, record))
                continue;
            // A save that is running holds its record locked.
            if (files.lock(record).kind == Failure::Kind::Busy) {
                files.close(record);
                continue;
            }
            // Never named: its save made nothing else.
            if (making) {
                files.close(record);
                files.remove(folder, name);
                continue;
            }
            std::string bytes;
            const bool read = readWhole(files, record, bytes);
            files.close(record);
            InterruptedSave save;
            const RecordRead kind = read ? readRecord(bytes, save) : RecordRead::Unreadable;
            if (kind == RecordRead::Unreadable)
                continue;
            // A record cut short was never whole: its save had not begun.
            if (kind == RecordRead::Whole) {
                removeFile(files, save.making);
                const bool kept = files.present(save.copy);
                if (!done && kept && !sameBytes(files, save.file, save.copy)) {
                    save.record = name;
                    found.push_back(std::move(save));
                    continue;
                }
                if (kept)
                    removeFile(files, save.copy);
            }
            files.remove(folder, name);
        }
    }
    files.close(folder);
    return found;
}

void forgetInterruptedSaves(FileSystem& files, const std::vector<InterruptedSave>& told)
{
    Handle folder = kNoHandle;
    Text path;
    if (told.empty() || files.findStateFolder(folder, path) || folder == kNoHandle)
        return;
    for (const InterruptedSave& save : told)
        files.remove(folder, save.record);
    files.close(folder);
}

std::vector<InterruptedSave> takeInterruptedSaves(FileSystem& files)
{
    std::vector<InterruptedSave> found = findInterruptedSaves(files);
    forgetInterruptedSaves(files, found);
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

Text interruptedSavesNotice(const std::vector<InterruptedSave>& saves)
{
    if (saves.size() == 1)
        return interruptedSaveNotice(saves.front());
    constexpr std::size_t kNamed = 5;
    Text notice = decimal((saves.size()))
                  + u" saves were interrupted, so their files may hold part of the new text. Their old texts are kept "
                    u"so:";
    for (std::size_t i = 0; i < saves.size() && i < kNamed; ++i) {
        Text when = saves[i].time;
        if (const std::size_t blank = when.find(u' '); blank != Text::npos)
            when.replace(blank, 1, u" at ");
        notice += u"\n\"" + saves[i].file + u"\"" + (when.empty() ? Text() : u" (" + when + u")") + u": in \""
                  + saves[i].copy + u"\"";
        notice += i + 1 < saves.size() ? u";" : u".";
    }
    if (saves.size() > kNamed)
        notice += u"\nand " + decimal((saves.size() - kNamed))
                  + u" more, each kept beside its file or in the state folder, under the file's name followed by "
                    u"\".old-text\".";
    return notice;
}

} // namespace zq::save
