#include "about/frm_about.h"
#include "fake_platform.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

using testing::FakePlatform;
using testing::RegistryValue;

const std::string kPathKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const std::string kFolderKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
constexpr AppIdentity kIdentity{u"Zendrik's ZQ File Creator", 2, 4, 0};

class AboutTest : public ::testing::Test {
public:
    void setValue(const std::string& key, const std::string& name, RegistryValue value)
    {
        platform.registryKeys.insert(key);
        platform.registryValues[{key, name}] = std::move(value);
    }
    std::vector<Text> messageTexts() const
    {
        std::vector<Text> texts;
        for (const auto& message : platform.messages)
            texts.push_back(message.text);
        return texts;
    }

    FakePlatform platform;
    frmAbout about{platform, kIdentity};
};

TEST_F(AboutTest, GetKeyValueReadsStringsAndNumbers)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::optional<RegistryValue> value; // nullopt: the value is missing
        bool result;
        Text text;
    } cases[] = {
        {"string with its NUL", RegistryValue{kRegSz, "C:\\Tools\\si.exe\0"s}, true, u"C:\\Tools\\si.exe"},
        {"string without a NUL", RegistryValue{kRegSz, "C:\\Tools\\si.exe"}, true, u"C:\\Tools\\si.exe"},
        {"code page bytes", RegistryValue{kRegSz, "caf\xe9\0"s}, true, u"caf\u00e9"},
        {"size 0", RegistryValue{kRegSz, ""}, true, u""},
        {"1024 bytes exactly", RegistryValue{kRegSz, std::string(1024, 'a')}, true, Text(1024, u'a')},
        {"1025 bytes is too large", RegistryValue{kRegSz, std::string(1025, 'a')}, false, u""},
        {"number 261", RegistryValue{kRegDword, "\x05\x01\x00\x00"s}, true, u"261"},
        {"number with the top bit set", RegistryValue{kRegDword, "\x00\x00\x00\x80"s}, true, u"2147483648"},
        {"number zero", RegistryValue{kRegDword, "\0\0\0\0"s}, true, u"0"},
        {"number of the wrong size", RegistryValue{kRegDword, "\x05\x01"s}, true, u""},
        {"another type", RegistryValue{3, "\x01\x02"s}, true, u""},
        {"missing value", std::nullopt, false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        frmAbout about(platform, kIdentity);
        platform.registryKeys.insert("Key");
        if (c.value)
            platform.registryValues[{"Key", "Value"}] = *c.value;
        Text value = u"left over";
        EXPECT_EQ(about.GetKeyValue(kHkeyLocalMachine, u"Key", u"Value", value), c.result);
        EXPECT_EQ(value, c.text);
        EXPECT_EQ(platform.openKeys, 0) << "the key was left open";
        EXPECT_EQ(platform.accessMasksAsked, std::vector<std::uint32_t>{kKeyRead});
    }
}

TEST_F(AboutTest, GetKeyValueOfAMissingKeyIsFalseAndEmpty)
{
    Text value = u"left over";
    EXPECT_FALSE(about.GetKeyValue(kHkeyLocalMachine, u"No\\Such\\Key", u"PATH", value));
    EXPECT_EQ(value, u"");
}

TEST_F(AboutTest, TheFirstPlaceIsEnoughAndTheSecondIsNeverRead)
{
    setValue(kPathKey, "PATH", {kRegSz, std::string("C:\\Program Files\\Common Files\\msinfo32.exe") + '\0'});
    setValue(kFolderKey, "MSINFO", {kRegSz, "C:\\Elsewhere"});
    about.StartSysInfo();
    EXPECT_EQ(platform.programsStarted, std::vector<Text>{u"C:\\Program Files\\Common Files\\msinfo32.exe"});
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_EQ(platform.valuesQueried.size(), 1u);
}

TEST_F(AboutTest, TheSecondPlaceIsAFolderThatMustHoldTheProgram)
{
    setValue(kFolderKey, "MSINFO", {kRegSz, "C:\\Shared Tools\\MSInfo"});
    platform.existingFiles.insert(u"C:\\Shared Tools\\MSInfo\\MSINFO32.EXE");
    about.StartSysInfo();
    EXPECT_EQ(platform.programsStarted, std::vector<Text>{u"C:\\Shared Tools\\MSInfo\\MSINFO32.EXE"});
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(AboutTest, WithoutAProgramToStartTheUserIsTold)
{
    const struct {
        const char* name;
        void (*arrange)(AboutTest&);
    } cases[] = {
        {"neither place", [](AboutTest&) {}},
        {"folder without the program",
         [](AboutTest& t) { t.setValue(kFolderKey, "MSINFO", {kRegSz, "C:\\Shared Tools\\MSInfo"}); }},
        {"empty folder never means the drive's root",
         [](AboutTest& t) {
             t.setValue(kFolderKey, "MSINFO", {kRegSz, ""});
             t.platform.existingFiles.insert(u"\\MSINFO32.EXE");
         }},
        {"a number where the path belongs",
         [](AboutTest& t) {
             t.setValue(kPathKey, "PATH", {kRegDword, std::string("\x05\x01\0\0", 4)});
             t.platform.failingPrograms.insert(u"261");
         }},
        {"first place fails to start, second not tried",
         [](AboutTest& t) {
             t.setValue(kPathKey, "PATH", {kRegSz, "C:\\Gone\\msinfo32.exe"});
             t.platform.failingPrograms.insert(u"C:\\Gone\\msinfo32.exe");
             t.setValue(kFolderKey, "MSINFO", {kRegSz, "C:\\Shared Tools\\MSInfo"});
             t.platform.existingFiles.insert(u"C:\\Shared Tools\\MSInfo\\MSINFO32.EXE");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform();
        c.arrange(*this);
        about.StartSysInfo();
        EXPECT_TRUE(platform.programsStarted.empty());
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, u"System Information Is Unavailable At This Time");
        EXPECT_EQ(platform.messages[0].title, FakePlatform::kAppTitle) << "bears the application title";
        EXPECT_EQ(platform.openKeys, 0);
    }
}

TEST_F(AboutTest, LoadSetsCaptionVersionAndTitleEachTimeTheWindowIsCreated)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        about.Show();
        auto* window = platform.window("frmAbout");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->caption, u"About Zendrik's ZQ File Creator");
        EXPECT_EQ(window->texts["lblVersion"], u"Version 2.4.0");
        EXPECT_EQ(window->texts["lblTitle"], u"Zendrik's ZQ File Creator");
        EXPECT_EQ(window->texts["lblDescription"],
                  u"Creates a .zq file which Morvane turns in to a \"communications Module\" for in game "
                  u"communication with the Talvor Complex");
        window->click(frmAbout::Control::cmdOK);
        EXPECT_TRUE(window->destroyed);
        EXPECT_FALSE(about.isOpen());
    }
    EXPECT_EQ(platform.windows.size(), 2u);
}

TEST_F(AboutTest, ShowingItAgainBringsTheSameWindowForward)
{
    about.Show();
    about.Show();
    EXPECT_EQ(platform.windows.size(), 1u);
    EXPECT_EQ(platform.windows[0]->showCount, 2);
}

TEST_F(AboutTest, SystemInfoButtonStartsTheLauncher)
{
    setValue(kPathKey, "PATH", {kRegSz, "/usr/bin/hardinfo"});
    about.Show();
    platform.window("frmAbout")->click(frmAbout::Control::cmdSysInfo);
    EXPECT_EQ(platform.programsStarted, std::vector<Text>{u"/usr/bin/hardinfo"});
}

} // namespace
} // namespace zq
