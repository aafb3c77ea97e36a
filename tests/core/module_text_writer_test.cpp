#include "fake_platform.h"
#include "main_window/module_text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq {
namespace {

using testing::FakePlatform;
using testing::PiecesReader;

std::string writeThrough(FakePlatform& platform, std::u16string_view text, std::size_t readUnits,
                         std::size_t pieceUnits)
{
    PiecesReader reader(text, readUnits);
    Text reason;
    EXPECT_TRUE(writeModuleText(platform, u"out.zq", reader, reason, pieceUnits))
        << std::string(reason.begin(), reason.end());
    return platform.files[u"out.zq"];
}

TEST(ModuleTextWriter, LineBreaksAndCharactersAreWrittenAsTheFileNeedsThem)
{
    const struct {
        const char* name;
        std::u16string_view text;
        std::string expected;
    } cases[] = {
        {"empty", u"", ""},
        {"lone LF becomes CR LF", u"a\nb\n", "a\r\nb\r\n"},
        {"CR LF stays one break", u"a\r\nb", "a\r\nb"},
        {"lone CR is kept", u"a\rb", "a\rb"},
        {"blank lines", u"\n\n\r\n\n", "\r\n\r\n\r\n\r\n"},
        {"CR LF inside a line", u"ab\r\ncd\nef", "ab\r\ncd\r\nef"},
        {"code page character", u"caf\u00e9", "caf\xe9"},
        {"unrepresentable character", u"5\u20ac", "5?"},
        {"surrogate pairs are one character each", u"a\U0001F600b\U0001F600\U0001F600", "a?b??"},
        {"unpaired surrogate", u"a\xd800" u"b", "a?b"},
        {"unpaired surrogate at the end", u"ab\xd800", "ab?"},
    };
    // Every way of cutting the text, both where it is read and where it is
    // converted, must give the same bytes.
    for (const auto& c : cases) {
        for (const std::size_t readUnits : {1u, 2u, 3u, 1000u}) {
            for (const std::size_t pieceUnits : {2u, 3u, 8u}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", read " << readUnits << ", piece " << pieceUnits);
                FakePlatform platform;
                EXPECT_EQ(writeThrough(platform, c.text, readUnits, pieceUnits), c.expected);
                EXPECT_EQ(platform.uncommittedFiles, 0);
            }
        }
    }
}

TEST(ModuleTextWriter, ALargeTextIsWrittenInBoundedPieces)
{
    const std::u16string_view line = u"a line of module text that is about sixty characters long\n";
    Text text;
    for (int i = 0; i < 5000; ++i)
        text += line;
    FakePlatform platform;
    const std::string written = writeThrough(platform, text, text.size(), 1000);

    EXPECT_EQ(written.size(), text.size() + 5000);
    EXPECT_EQ(written.substr(0, line.size() + 1), "a line of module text that is about sixty characters long\r\n");
    ASSERT_GT(platform.writeSizes.size(), 1u);
    EXPECT_LE(*std::max_element(platform.writeSizes.begin(), platform.writeSizes.end()), 1002u);
}

} // namespace
} // namespace zq
