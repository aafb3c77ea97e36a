#include "fake_platform.h"
#include "main_window/module_text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq {
namespace {

using testing::FakePlatform;
using testing::PiecesReader;

std::string writeThrough(FakePlatform& platform, std::u16string_view text, std::size_t readUnits,
                         std::size_t pieceUnits, std::size_t* replaced = nullptr)
{
    PiecesReader reader(text, readUnits);
    const WriteResult result = writeModuleText(platform, u"out.zq", reader, pieceUnits);
    EXPECT_TRUE(result.written) << std::string(result.reason.begin(), result.reason.end());
    if (replaced)
        *replaced = result.replaced;
    return platform.files[u"out.zq"];
}

TEST(ModuleTextWriter, LineBreaksAndCharactersAreWrittenAsTheFileNeedsThem)
{
    const struct {
        const char* name;
        std::u16string_view text;
        std::string expected;
        std::size_t replaced;
    } cases[] = {
        {"empty", u"", "", 0},
        {"lone LF becomes CR LF", u"a\nb\n", "a\r\nb\r\n", 0},
        {"CR LF stays one break", u"a\r\nb", "a\r\nb", 0},
        {"lone CR is kept", u"a\rb", "a\rb", 0},
        {"blank lines", u"\n\n\r\n\n", "\r\n\r\n\r\n\r\n", 0},
        {"CR LF inside a line", u"ab\r\ncd\nef", "ab\r\ncd\r\nef", 0},
        {"code page character", u"caf\u00e9", "caf\xe9", 0},
        {"unrepresentable character", u"5\u20ac?", "5??", 1},
        {"surrogate pairs are one character each", u"a\U0001F600b\U0001F600\U0001F600", "a?b??", 3},
        {"unpaired surrogate",
         u"a\xd800"
         u"b",
         "a?b", 1},
        {"unpaired surrogate at the end", u"ab\xd800", "ab?", 1},
        {"surrogate pair among CR LF breaks", u"a\r\n\U0001F600\r\n\r\nb\n", "a\r\n?\r\n\r\nb\r\n", 1},
        {"lone LF after CR LF lines", u"ab\r\ncd\r\nef\ngh\r\n", "ab\r\ncd\r\nef\r\ngh\r\n", 0},
    };
    // Every way of cutting the text, both where it is read and where it is
    // converted, must give the same bytes.
    for (const auto& c : cases) {
        for (const std::size_t readUnits : {1u, 2u, 3u, 1000u}) {
            for (const std::size_t pieceUnits : {2u, 3u, 8u}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", read " << readUnits << ", piece " << pieceUnits);
                FakePlatform platform;
                std::size_t replaced = 0;
                EXPECT_EQ(writeThrough(platform, c.text, readUnits, pieceUnits, &replaced), c.expected);
                EXPECT_EQ(replaced, c.replaced);
                EXPECT_EQ(platform.uncommittedFiles, 0);
            }
        }
    }
}

TEST(ModuleTextWriter, ALargeTextIsWrittenInBoundedPieces)
{
    // A text with CR LF breaks is converted where it lies, one with LF
    // breaks is gathered with its CRs added: the pieces are bounded either way.
    for (const std::u16string_view lineBreak : {u"\n", u"\r\n"}) {
        SCOPED_TRACE(lineBreak.size() == 1 ? "LF" : "CR LF");
        const std::u16string_view words = u"a line of module text that is about sixty characters long";
        Text text;
        for (int i = 0; i < 5000; ++i)
            (text += words) += lineBreak;
        FakePlatform platform;
        const std::string written = writeThrough(platform, text, text.size(), 1000);

        EXPECT_EQ(written.size(), 5000 * (words.size() + 2));
        EXPECT_EQ(written.substr(0, words.size() + 3),
                  "a line of module text that is about sixty characters long\r\na");
        EXPECT_EQ(written.substr(written.size() - 3), "g\r\n");
        ASSERT_GT(platform.writeSizes.size(), 1u);
        EXPECT_LE(*std::max_element(platform.writeSizes.begin(), platform.writeSizes.end()), 1002u);
    }
}

TEST(ModuleTextWriter, AFailedConversionWritesNothingAndSaysWhy)
{
    FakePlatform platform;
    platform.files[u"out.zq"] = "old";
    platform.conversionFailure = u"No mapping for the Unicode character";
    PiecesReader reader(u"caf\u00e9", 2);
    const WriteResult result = writeModuleText(platform, u"out.zq", reader, 2);

    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.reason, u"No mapping for the Unicode character");
    EXPECT_EQ(platform.files[u"out.zq"], "old");
    EXPECT_EQ(platform.uncommittedFiles, 0);
}

} // namespace
} // namespace zq
