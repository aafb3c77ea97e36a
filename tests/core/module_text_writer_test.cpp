#include "fake_platform.h"
#include "main_window/module_text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq {
namespace {

using testing::FakePlatform;

std::string writeThrough(FakePlatform& platform, std::u16string_view text, std::size_t pieceUnits)
{
    Text reason;
    EXPECT_TRUE(writeModuleText(platform, u"out.zq", text, reason, pieceUnits)) << std::string(reason.begin(), reason.end());
    return platform.files[u"out.zq"];
}

TEST(ModuleTextWriter, LineBreaksAndCharactersAreWrittenAsTheFileNeedsThem)
{
    const struct {
        const char* name;
        std::u16string_view text;
        std::size_t pieceUnits;
        std::string expected;
    } cases[] = {
        {"empty", u"", 8, ""},
        {"lone LF becomes CR LF", u"a\nb\n", 8, "a\r\nb\r\n"},
        {"CR LF stays one break", u"a\r\nb", 8, "a\r\nb"},
        {"lone CR is kept", u"a\rb", 8, "a\rb"},
        {"blank lines", u"\n\n", 8, "\r\n\r\n"},
        {"CR LF split across pieces", u"ab\r\ncd", 3, "ab\r\ncd"},
        {"LF starting a piece", u"abc\nd", 3, "abc\r\nd"},
        {"code page character", u"caf\u00e9", 8, "caf\xe9"},
        {"unrepresentable character", u"5\u20ac", 8, "5?"},
        {"surrogate pair across pieces is one character", u"a\U0001F600b", 2, "a?b"},
        {"surrogate pair in a one-unit piece", u"\U0001F600\U0001F600", 1, "??"},
        {"unpaired surrogate", u"a\xd800" u"b", 8, "a?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        EXPECT_EQ(writeThrough(platform, c.text, c.pieceUnits), c.expected);
        EXPECT_EQ(platform.uncommittedFiles, 0);
    }
}

TEST(ModuleTextWriter, ALargeTextIsWrittenInBoundedPieces)
{
    const std::u16string_view line = u"a line of module text that is about sixty characters long\n";
    Text text;
    for (int i = 0; i < 5000; ++i)
        text += line;
    FakePlatform platform;
    const std::string written = writeThrough(platform, text, 1000);

    EXPECT_EQ(written.size(), text.size() + 5000);
    EXPECT_EQ(written.substr(0, line.size() + 1), "a line of module text that is about sixty characters long\r\n");
    ASSERT_GT(platform.writeSizes.size(), 1u);
    EXPECT_LE(*std::max_element(platform.writeSizes.begin(), platform.writeSizes.end()), 2001u);
}

} // namespace
} // namespace zq
