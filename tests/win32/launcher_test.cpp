#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace zq::win32::testing {
namespace {

const char* const kPathKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const char* const kFolderKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
const std::wstring kAboutCaption = L"About Zendrik's ZQ File Creator";

std::string ansi(const std::wstring& text)
{
    std::string bytes(text.size() * 2 + 1, '\0');
    bytes.resize(
        static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                                     bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr)));
    return bytes;
}

// A registry value as the launcher finds it: a path text or a number.
using Value = std::variant<std::wstring, DWORD>;

void setValue(const char* key, const char* name, const Value& value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    if (const auto* text = std::get_if<std::wstring>(&value)) {
        const std::string bytes = ansi(*text);
        RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.c_str()),
                       static_cast<DWORD>(bytes.size() + 1));
    } else {
        const DWORD number = std::get<DWORD>(value);
        RegSetValueExA(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    RegCloseKey(opened);
}

void deleteValue(const char* key, const char* name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        RegDeleteValueA(opened, name);
        RegCloseKey(opened);
    }
}

std::wstring besideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// The two registry places against Wine's real registry, with stand-ins for
// System Information in folders whose names have blanks.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearRegistry();
        const std::wstring program = besideThisProgram(L"zq_fake_program.exe");
        CreateDirectoryW(folder.file(L"System Information").c_str(), nullptr);
        CreateDirectoryW(folder.file(L"Shared Tools").c_str(), nullptr);
        CreateDirectoryW(folder.file(L"Empty Tools").c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(program.c_str(), firstProgram.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(program.c_str(), (sharedTools + L"\\MSINFO32.EXE").c_str(), FALSE));
        SetEnvironmentVariableW(L"ZQ_STARTED_LOG", log.c_str());
    }
    void TearDown() override
    {
        clearRegistry();
        SetEnvironmentVariableW(L"ZQ_STARTED_LOG", nullptr);
        for (const wchar_t* file : {L"System Information\\si first.exe", L"Shared Tools\\MSINFO32.EXE", L"started.log"})
            DeleteFileW(folder.file(file).c_str());
        for (const wchar_t* sub : {L"System Information", L"Shared Tools", L"Empty Tools"})
            RemoveDirectoryW(folder.file(sub).c_str());
    }
    static void clearRegistry()
    {
        deleteValue(kPathKey, "PATH");
        deleteValue(kFolderKey, "MSINFO");
    }

    TempFolder folder;
    const std::wstring firstProgram = folder.file(L"System Information\\si first.exe");
    const std::wstring sharedTools = folder.file(L"Shared Tools");
    const std::wstring log = folder.file(L"started.log");
};

TEST_F(Launcher, StartsWhatTheRegistryNamesOrSaysSystemInformationIsUnavailable)
{
    const struct {
        const char* name;
        std::optional<Value> path;   // "PATH" under the first key
        std::optional<Value> folder; // "MSINFO" under the second
        std::wstring started;        // empty: the message instead
        bool byEnter = false;        // Enter on System Info instead of a click
    } cases[] = {
        {"only the first place", firstProgram, std::nullopt, firstProgram, true},
        {"only the second place", std::nullopt, sharedTools, sharedTools + L"\\MSINFO32.EXE"},
        {"both: the first decides", firstProgram, sharedTools, firstProgram},
        {"neither", std::nullopt, std::nullopt, L""},
        {"a number where the path belongs", DWORD{261}, sharedTools, L""},
        {"the first names a missing program", folder.file(L"System Information\\gone.exe"), sharedTools, L""},
        {"the second names a folder without it", std::nullopt, folder.file(L"Empty Tools"), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistry();
        DeleteFileW(log.c_str());
        if (c.path)
            setValue(kPathKey, "PATH", *c.path);
        if (c.folder)
            setValue(kFolderKey, "MSINFO", *c.folder);

        App app;
        app.about.Show();
        app.run([&](Ui& ui) {
            HWND about = ui.waitForWindow(kAboutCaption);
            ASSERT_TRUE(about);
            HWND sysInfo = child(about, L"Button", L"&System Info...");
            if (c.byEnter) {
                SendMessageW(about, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(sysInfo), TRUE);
                ui.key(VK_RETURN, sysInfo);
            } else {
                PostMessageW(sysInfo, BM_CLICK, 0, 0);
            }
            if (c.started.empty()) {
                SeenMessage seen;
                ASSERT_TRUE(answerMessageBox(ui, L"Zendrik's ZQ File Creator", seen));
                EXPECT_EQ(seen.text, L"System Information Is Unavailable At This Time");
                EXPECT_TRUE(seen.okOnly);
                EXPECT_TRUE(seen.noIcon);
                EXPECT_EQ(readFile(log), "<missing>") << "something was started";
            } else {
                ASSERT_TRUE(ui.waitUntil([&] { return GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000))
                    << "nothing started";
                ui.waitUntil([&] { return readFile(log).find('|') != std::string::npos; });
                const std::string bytes = readFile(log);
                const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
                EXPECT_EQ(_wcsicmp(line.substr(0, line.find(L'|')).c_str(), c.started.c_str()), 0) << line.c_str();
                EXPECT_EQ(line.substr(line.find(L'|') + 1), std::to_wstring(SW_SHOWNORMAL));
                ui.sync();
                EXPECT_TRUE(ui.windows(L"Zendrik's ZQ File Creator").empty()) << "and a message as well";
            }
            EXPECT_TRUE(IsWindow(about));
        });
    }
}

} // namespace
} // namespace zq::win32::testing
