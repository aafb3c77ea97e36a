// The record of an interrupted save, as the next start reads it from the
// state folder: any bytes. Never a crash; a record read names no file but
// the ones its bytes name, so the notice names no other.
#include "memory_file_system.h"
#include "save/interrupted_save.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zq::Text;

// The record's own spelling of a name: UTF-8, a lone surrogate in the three
// bytes its code would take.
std::string utf8(const Text& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (zq::characterUnitsAt(text, i) == 2)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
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
    return out;
}

// As the record writes a name: escaped, in records of the kind that escape.
std::string spelt(const Text& text, bool escapes)
{
    std::string out;
    for (const char c : utf8(text)) {
        if (escapes && (c == '\\' || c == '\n' || c == '\r'))
            out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
        else
            out += c;
    }
    return out;
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    zq::save::InterruptedSave save;
    if (zq::save::readRecord(bytes, save) == zq::save::RecordRead::Whole) {
        const bool escapes = bytes.find(", names escaped\n") != std::string::npos;
        require(bytes.find("\nfile=" + spelt(save.file, escapes) + "\n") != std::string::npos,
                "the record read names a file its bytes do not");
        require(bytes.find("\ncopy=" + spelt(save.copy, escapes) + "\n") != std::string::npos,
                "the record read names a copy its bytes do not");
        const Text notice = zq::save::interruptedSaveNotice(save);
        require(notice.find(u"\"" + save.file + u"\"") != Text::npos, "the notice does not name the file");
        require(notice.find(u"\"" + save.copy + u"\"") != Text::npos, "the notice does not name the copy");
    }

    // The same bytes found by the next start, with the copy they name there.
    zq::testing::MemoryFileSystem files;
    files.put(Text(u"/state/") + Text(zq::save::kRecordPrefix) + u"1", bytes);
    if (!save.copy.empty() && save.copy.starts_with(u"/d/") && save.copy.find(u'/', 3) == Text::npos)
        files.put(save.copy, "old");
    const std::vector<zq::save::InterruptedSave> found = zq::save::takeInterruptedSaves(files);
    for (const zq::save::InterruptedSave& one : found)
        require(one.file == save.file && one.copy == save.copy, "the start found another save than the record's");
    if (!found.empty())
        static_cast<void>(zq::save::interruptedSavesNotice(found));
    return 0;
}
