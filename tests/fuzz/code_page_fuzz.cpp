// Any UTF-16, lone surrogates included, into the Windows code pages as the
// Linux backend writes them. The first byte picks the code page; the rest is
// the text. A text converted whole gives the bytes and the count of lost
// characters that its characters give one by one from the code page's
// table; each lost character is one "?", and no character takes more than
// two bytes.
#include "qt_code_page.h"

#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kCodeSets[] = {"CP874",  "CP932",  "CP936",  "CP949",  "CP950",  "CP1250", "CP1251",
                                     "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258"};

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
    if (size < 1)
        return 0;
    const std::string codeSet = kCodeSets[data[0] % std::size(kCodeSets)];
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * 2);

    std::string whole;
    std::size_t lost = 0;
    std::u16string reason;
    require(zq::qt::encodeToCodeSet(codeSet, text, whole, lost, reason), "a code page could not be opened");

    std::string pieces;
    std::size_t lostInPieces = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t units = zq::characterUnitsAt(text, i);
        const std::u16string_view character = std::u16string_view(text).substr(i, units);
        std::string bytes;
        std::size_t lostHere = 0;
        require(zq::qt::encodeToCodeSet(codeSet, character, bytes, lostHere, reason), "a character failed alone");
        require(lostHere <= 1, "one character counted as more than one lost");
        require(!bytes.empty() && bytes.size() <= 2, "a character took no byte or more than two");
        if (lostHere == 1)
            require(bytes == "?", "a lost character is not one \"?\"");
        if (units == 2 || zq::isSurrogate(character[0]))
            require(lostHere == 1, "a surrogate or a pair was kept");
        if (character[0] < 0x80)
            require(bytes.size() == 1 && bytes[0] == static_cast<char>(character[0]), "ASCII was changed");
        pieces += bytes;
        lostInPieces += lostHere;
        i += units;
    }
    require(whole == pieces, "the whole text gives other bytes than its characters one by one");
    require(lost == lostInPieces, "the whole text counts other lost characters than its characters one by one");
    return 0;
}
