#include "win32_test_support.h"

#include <gtest/gtest.h>

namespace zq::win32::testing {
namespace {

using namespace std::string_literals;

const std::wstring kMainCaption = L"Talvor Coms File Creator";
const std::wstring kErrorTitle = L"An Error has Occurred";
const std::wstring kAppTitle = L"Zendrik's ZQ File Creator";

struct MainWindow {
    HWND window;
    HWND text;
    HWND save;
};

MainWindow mainWindow(const Ui& ui)
{
    HWND window = ui.waitForWindow(kMainCaption);
    return {window, child(window, L"Edit", nullptr), child(window, L"Button", L"Save")};
}

// Clicks Save and types name into the dialog; an empty name cancels it.
bool save(const Ui& ui, const MainWindow& main, const std::wstring& name)
{
    PostMessageW(main.save, BM_CLICK, 0, 0);
    return answerSaveDialog(ui, name);
}

TEST(Save, WritesTheTextBoxInTheAnsiCodePageUnderTheNameTypedWithTheDefaultExtension)
{
    const struct {
        const char* name;
        const wchar_t* text; // nullptr: the text box as the window opens
        std::string bytes;
        bool needsCodePage1252;
        const wchar_t* notice; // after "Saved "<path>", but "; nullptr: no message
    } cases[] = {
        {"the instruction text", nullptr, "FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n",
         false, nullptr},
        {"an empty text box", L"", "", false, nullptr},
        {"characters the code page has and has not", L"caf\u00e9? \u20ac \u03a9 \U0001F600\r\nend",
         "caf\xe9? \x80 ? ?\r\nend", true,
         L"2 characters could not be written in the system's code page and became \"?\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsCodePage1252 && GetACP() != 1252) {
            ADD_FAILURE() << "the ANSI code page is " << GetACP() << ", not 1252: run with LANG=en_US.UTF-8";
            continue;
        }
        TempFolder folder;
        App app;
        app.form1.Show();
        app.run([&](Ui& ui) {
            const MainWindow main = mainWindow(ui);
            ASSERT_TRUE(main.window);
            if (c.text)
                SetWindowTextW(main.text, c.text);
            ASSERT_TRUE(save(ui, main, folder.file(L"c1a0")));
            if (c.notice) {
                SeenMessage seen;
                ASSERT_TRUE(answerMessageBox(ui, kAppTitle, seen));
                EXPECT_EQ(seen.text, L"Saved \"" + folder.file(L"c1a0.zq") + L"\", but " + c.notice);
                EXPECT_TRUE(seen.okOnly);
            }
            ui.sync();
            EXPECT_EQ(readFile(folder.file(L"c1a0.zq")), c.bytes);
            EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
            EXPECT_TRUE(ui.windows(kErrorTitle).empty());
        });
    }
}

TEST(Save, TheDialogOffersTheZqFilterAndReplacesAnExistingFileWithoutAQuestion)
{
    TempFolder folder;
    writeFile(folder.file(L"c1a0.zq"), "an older and much longer module text\r\n");
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        const MainWindow main = mainWindow(ui);
        ASSERT_TRUE(main.window);
        SetWindowTextW(main.text, L"new");
        PostMessageW(main.save, BM_CLICK, 0, 0);
        HWND dialog = ui.waitForWindow(L"FILE NAME MUST BE THE SAME AS THE MAP NAME");
        ASSERT_TRUE(dialog);
        wchar_t filter[64] = {};
        SendMessageW(GetDlgItem(dialog, 0x470), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter));
        EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 0x470), CB_GETCOUNT, 0, 0), 1);
        EXPECT_STREQ(filter, L"*.zq");
        // A question would keep the dialog open.
        ASSERT_TRUE(answerSaveDialog(ui, folder.file(L"c1a0.zq")));
        ui.sync();
        EXPECT_EQ(readFile(folder.file(L"c1a0.zq")), "new");
        EXPECT_EQ(ui.windows(L"FILE NAME MUST BE THE SAME AS THE MAP NAME").size(), 0u);
    });
}

TEST(Save, CancellingSaysNoFileSelectedAndLeavesTheEarlierFile)
{
    TempFolder folder;
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        const MainWindow main = mainWindow(ui);
        ASSERT_TRUE(main.window);
        SetWindowTextW(main.text, L"saved once");
        ASSERT_TRUE(save(ui, main, folder.file(L"c1a0.zq")));
        SetWindowTextW(main.text, L"changed since");

        ASSERT_TRUE(save(ui, main, L""));
        SeenMessage seen;
        ASSERT_TRUE(answerMessageBox(ui, kErrorTitle, seen));
        EXPECT_EQ(seen.text, L"No File Selected");
        EXPECT_TRUE(seen.okOnly);
        EXPECT_TRUE(seen.noIcon);
        EXPECT_EQ(readFile(folder.file(L"c1a0.zq")), "saved once");
        EXPECT_EQ(windowText(main.text), L"changed since");
    });
}

TEST(Save, AFailureNamesTheFileAndTheReasonAndLeavesTheOldFileIntact)
{
    const struct {
        const char* name;
        bool readOnly;
        bool heldOpen;
        DWORD error;
    } cases[] = {
        {"a read-only file", true, false, ERROR_ACCESS_DENIED},
        {"a file another program holds open without write sharing", false, true, ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, "the old module");
        if (c.readOnly)
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        // Sharing reading only: the save may not write.
        HANDLE held = c.heldOpen
                          ? CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE;
        App app;
        app.form1.Show();
        app.run([&](Ui& ui) {
            const MainWindow main = mainWindow(ui);
            ASSERT_TRUE(main.window);
            SetWindowTextW(main.text, L"the new module");
            ASSERT_TRUE(save(ui, main, target));
            SeenMessage seen;
            ASSERT_TRUE(answerMessageBox(ui, kErrorTitle, seen));
            EXPECT_EQ(seen.text, L"Could not save \"" + target + L"\": " + systemClause(c.error));
            EXPECT_TRUE(seen.okOnly);
            EXPECT_TRUE(IsWindow(main.window));
        });
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(readFile(target), "the old module");
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"}) << "a temporary file was left behind";
    }
}

} // namespace
} // namespace zq::win32::testing
