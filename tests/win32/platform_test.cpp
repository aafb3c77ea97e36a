#include "win32_file_calls.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlwapi.h>

namespace zq::win32::testing {
namespace {

using namespace std::string_literals;

const char* const kTestKey = "SOFTWARE\\ZQ File Creator Tests";

std::unique_ptr<Platform> makePlatform()
{
    int argc = 0;
    return createPlatform(argc, nullptr, u"Test Title");
}

TEST(Platform, ConvertsWithTheAnsiCodePageAndAQuestionMarkForWhatItLacks)
{
    ASSERT_EQ(GetACP(), 1252u) << "run with LANG=C.UTF-8";
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
        std::size_t replaced;
    } cases[] = {
        {"ASCII with a line break", u"ie c1a0.bsp\r\n", "ie c1a0.bsp\r\n", 0},
        {"Latin-1 and the euro sign", u"caf\u00e9 \u20ac", "caf\xe9 \x80", 0},
        {"no best fit for Greek", u"\u03a9", "?", 1},
        {"a surrogate pair is one character", u"a\U0001F600b", "a?b", 1},
        {"a lone high surrogate",
         u"a\xD83D"
         u"b",
         "a?b", 1},
        {"a lone low surrogate at the end", u"a\xDE00", "a?", 1},
        {"typed question marks are not counted", u"?\u00e9?\u03a9?", "?\xe9???", 1},
        {"NUL is kept", u"a\0b"s, "a\0b"s, 0},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "prefix:";
        std::size_t replaced = 0;
        zq::Text reason;
        EXPECT_TRUE(platform->toAnsi(c.text, out, replaced, reason));
        EXPECT_EQ(out, "prefix:" + c.bytes);
        EXPECT_EQ(replaced, c.replaced);
    }
    EXPECT_EQ(platform->fromAnsi("caf\xe9 \x80"), u"caf\u00e9 \u20ac");
}

TEST(Platform, OutputFileRefusesWhatIsNoFileItMayWriteAndSaysWhatItIs)
{
    TempFolder folder;
    CreateDirectoryW(folder.file(L"a folder").c_str(), nullptr);
    writeFile(folder.file(L"read-only.zq"), "kept");
    SetFileAttributesW(folder.file(L"read-only.zq").c_str(), FILE_ATTRIBUTE_READONLY);
    const bool wine = runningUnderWine();
    if (wine) {
        ASSERT_EQ(unixShell("mkfifo " + unixQuoted(folder.file(L"pipe.zq")) + " && echo ok"), "ok");
    }
    const std::wstring kTooLong = L"The name is longer than the folder takes";
    const struct {
        const char* name;
        std::wstring path;
        std::wstring reason;
        bool wineOnly;
    } cases[] = {
        {"a folder", folder.file(L"a folder"), systemClause(ERROR_ACCESS_DENIED), false},
        {"a read-only file", folder.file(L"read-only.zq"), systemClause(ERROR_ACCESS_DENIED), false},
        {"a missing folder", folder.file(L"no such folder\\c1a0.zq"), systemClause(ERROR_PATH_NOT_FOUND), false},
        {"the console's name", folder.file(L"CON"), L"\"CON\" is the name of a device, not of a file", false},
        {"the null device's name, as the dialog gives it", folder.file(L"NUL.zq"),
         L"\"NUL\" is the name of a device, not of a file", false},
        {"a serial port's name", folder.file(L"com1.zq"), L"\"com1\" is the name of a device, not of a file", false},
        {"256 units", folder.file(std::wstring(253, L'n') + L".zq"), kTooLong, false},
        {"Wine: 257 bytes of UTF-8", folder.file(std::wstring(127, L'\u0436') + L".zq"), kTooLong, true},
        {"Wine: a Unix pipe", folder.file(L"pipe.zq"), L"\"" + folder.file(L"pipe.zq") + L"\" is a pipe, not a file",
         true},
        {"Wine: a Unix device", L"Z:\\dev\\null", L"\"Z:\\dev\\null\" is a device, not a file", true},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wineOnly && !wine)
            continue;
        const OpenResult opened = platform->openOutputFile(Text(c.path.begin(), c.path.end()));
        EXPECT_FALSE(opened.file);
        EXPECT_EQ(std::wstring(opened.reason.begin(), opened.reason.end()), c.reason);
    }
    EXPECT_TRUE(GetFileAttributesW(folder.file(L"a folder").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(readFile(folder.file(L"read-only.zq")), "kept");
    EXPECT_EQ(folder.names().size(), wine ? 3u : 2u);
    if (wine) {
        unixShell("rm " + unixQuoted(folder.file(L"pipe.zq")));
    }
}

TEST(Platform, OutputFileReachesTheTargetOnlyAtCommit)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    const Text path(target.begin(), target.end());
    const auto platform = makePlatform();
    {
        OpenResult opened = platform->openOutputFile(path);
        ASSERT_TRUE(opened.file);
        EXPECT_TRUE(opened.file->write("first "));
        EXPECT_TRUE(opened.file->write("second"));
        EXPECT_EQ(readFile(target), "<missing>");
        EXPECT_TRUE(opened.file->commit());
    }
    EXPECT_EQ(readFile(target), "first second");
    {
        OpenResult abandoned = platform->openOutputFile(path);
        ASSERT_TRUE(abandoned.file);
        EXPECT_TRUE(abandoned.file->write("never committed"));
    }
    EXPECT_EQ(readFile(target), "first second");
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"}) << "a temporary file was left behind";
}

TEST(Platform, FileExistsOnlyForFiles)
{
    TempFolder folder;
    writeFile(folder.file(L"MSINFO32.EXE"), "MZ");
    const auto platform = makePlatform();
    const auto exists = [&](const std::wstring& path) { return platform->fileExists(Text(path.begin(), path.end())); };
    EXPECT_TRUE(exists(folder.file(L"MSINFO32.EXE")));
    EXPECT_TRUE(exists(folder.file(L"msinfo32.exe")));
    EXPECT_FALSE(exists(folder.path()));
    EXPECT_FALSE(exists(folder.file(L"missing.exe")));
    EXPECT_FALSE(platform->startProgram(u"").started);
    const StartResult missing = platform->startProgram(Text(u"C:\\no such folder\\MSINFO32.EXE"));
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.reason.empty());
}

// GetKeyValue over the real registry calls: what the registry hands back for
// values written in every way the launcher may meet them.
class RegistryRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(key_);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestKey);
    }
    void set(const char* name, DWORD type, const std::string& bytes)
    {
        RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }

    HKEY key_ = nullptr;
};

TEST_F(RegistryRead, GetKeyValueReadsStringsAndNumbersAsStored)
{
    const struct {
        const char* name;
        DWORD type;
        std::string bytes;
        bool found;
        std::u16string text;
    } cases[] = {
        {"string with its NUL", REG_SZ, "C:\\Tools\\si.exe\0"s, true, u"C:\\Tools\\si.exe"},
        {"string without a NUL", REG_SZ, "C:\\Tools\\si.exe", true, u"C:\\Tools\\si.exe"},
        {"code page bytes", REG_SZ, "caf\xe9\0"s, true, u"caf\u00e9"},
        {"1024 bytes with the NUL", REG_SZ, std::string(1023, 'a') + '\0', true, std::u16string(1023, u'a')},
        {"more than 1024 bytes", REG_SZ, std::string(1100, 'a') + '\0', false, u""},
        {"number 261", REG_DWORD, "\x05\x01\x00\x00"s, true, u"261"},
        {"number of two bytes", REG_DWORD, "\x05\x01"s, true, u""},
        {"binary", REG_BINARY, "\x01\x02"s, true, u""},
    };
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    frmAbout about(*platform, kApp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("value", c.type, c.bytes);
        Text value = u"left over";
        EXPECT_EQ(about.GetKeyValue(kHkeyLocalMachine, u"SOFTWARE\\ZQ File Creator Tests", u"value", value), c.found);
        EXPECT_EQ(value, c.text);
    }
    Text value = u"left over";
    EXPECT_FALSE(about.GetKeyValue(kHkeyLocalMachine, u"SOFTWARE\\ZQ File Creator Tests", u"missing", value));
    EXPECT_EQ(value, u"");
    EXPECT_FALSE(about.GetKeyValue(kHkeyLocalMachine, u"SOFTWARE\\ZQ File Creator Tests\\missing", u"value", value));
}

TEST_F(RegistryRead, AValueLargerThanTheBufferIsMoreData)
{
    set("large", REG_SZ, std::string(1100, 'a') + '\0');
    const auto platform = makePlatform();
    RegistryKey key = 0;
    ASSERT_EQ(platform->openKey(kHkeyLocalMachine, kTestKey, 0, kKeyRead, key), kErrorSuccess);
    unsigned char buffer[1024];
    std::uint32_t type = 0, size = sizeof buffer;
    EXPECT_EQ(platform->queryValue(key, "large", type, buffer, size), kErrorMoreData);
    size = sizeof buffer;
    EXPECT_EQ(platform->queryValue(key, "missing", type, buffer, size), kErrorFileNotFound);
    EXPECT_EQ(platform->closeKey(key), kErrorSuccess);
}

TEST(Platform, RunsWithCommonControlsSix)
{
    // The manifest linked into every program that uses the backend asks for
    // them; the program's imports are bound to whichever comctl32 it chose.
    HMODULE controls = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&InitCommonControlsEx), &controls));
    const auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(controls, "DllGetVersion")));
    ASSERT_TRUE(getVersion);
    DLLVERSIONINFO version{};
    version.cbSize = sizeof version;
    ASSERT_EQ(getVersion(&version), S_OK);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    std::wstring folder(path);
    CharLowerW(folder.data());
    // WINE: the side-by-side comctl32 6.0 reports version 5.81.
    const bool sideBySideSix = folder.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0.")
                               != std::wstring::npos;
    EXPECT_TRUE(version.dwMajorVersion == 6 || sideBySideSix) << ::testing::PrintToString(std::wstring(path));
}

} // namespace
} // namespace zq::win32::testing
