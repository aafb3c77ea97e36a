#include "../support/forwarding_platform.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace zq::win32::testing {
namespace {

const std::wstring kMainCaption = L"Talvor Coms File Creator";

// The interface thread's cursor as it is, and after the text box has asked
// for its cursor as a pointer moving over it makes it do.
using Seen = std::pair<HCURSOR, HCURSOR>;

Seen cursorNow()
{
    const HCURSOR now = GetCursor();
    HWND main = FindWindowW(L"#32770", kMainCaption.c_str());
    HWND text = main ? FindWindowExW(main, nullptr, L"Edit", nullptr) : nullptr;
    if (text)
        SendMessageW(text, WM_SETCURSOR, reinterpret_cast<WPARAM>(text), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return {now, GetCursor()};
}

TEST(BusyPointer, IsTheWaitCursorWhileTheTextIsWrittenAndWhatItWasBeforeAfterwards)
{
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    const struct {
        const char* name;
        bool writeFails;
        std::wstring title;
        std::wstring message; // how the message box's text begins
    } cases[] = {
        {"saved", false, L"Zendrik's ZQ File Creator", L"Saved \""},
        {"the write fails", true, L"An Error has Occurred", L"Could not save \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        App app;
        zq::testing::SaveWatch<Seen> watch(*app.platform, cursorNow);
        watch.failWrites = c.writeFails;
        Form1 form(watch, [] {});
        form.Show();
        SeenMessage seen;
        app.run([&](Ui& ui) {
            HWND main = ui.waitForWindow(kMainCaption);
            ASSERT_TRUE(main);
            // Several pieces, and one character the code page lacks, for a
            // message after a save that succeeds.
            std::wstring text;
            for (int line = 0; line < 8000; ++line)
                text += L"a line of the module\r\n";
            text += L"\U0001F600";
            SendMessageW(child(main, L"Edit", nullptr), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            PostMessageW(child(main, L"Button", L"Save"), BM_CLICK, 0, 0);
            ASSERT_TRUE(answerSaveDialog(ui, folder.file(L"busy.zq")));
            ASSERT_TRUE(answerMessageBox(ui, c.title, seen));
        });
        EXPECT_EQ(seen.text.substr(0, c.message.size()), c.message);

        ASSERT_EQ(watch.atDialog.size(), 2u);
        for (const Seen& dialog : watch.atDialog)
            EXPECT_NE(dialog.first, wait) << "the save dialog came with the wait cursor";
        ASSERT_GE(watch.atWrites.size(), c.writeFails ? 1u : 2u);
        for (const Seen& write : watch.atWrites) {
            EXPECT_EQ(write.first, wait);
            EXPECT_EQ(write.second, wait) << "the pointer over the text box did not stay the wait cursor";
        }
        ASSERT_EQ(watch.atMessages.size(), 1u);
        EXPECT_NE(watch.atMessages[0].first, wait);
        EXPECT_EQ(watch.atMessages[0].first, watch.atDialog[1].second)
            << "the cursor from before the save did not come back";
    }
}

} // namespace
} // namespace zq::win32::testing
