// A window the system cannot make, as under load under Wine: the user is
// told why, the program ends, and nothing of the window is used after it.
#include "win32_test_support.h"
#include "win32_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace zq::win32::testing {
namespace {

// The system refuses the window outright.
HWND WINAPI refuseWindow(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The system makes the window, runs its WM_INITDIALOG, then destroys it
// again and fails, as it does when a control cannot be made.
HWND WINAPI makeAndLoseWindow(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner, DLGPROC proc, LPARAM parameter)
{
    HWND made = ::CreateDialogIndirectParamW(instance, dialog, owner, proc, parameter);
    if (made)
        DestroyWindow(made);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

class RefusedWindows {
public:
    explicit RefusedWindows(decltype(WindowCalls::createDialog) call) { windowCalls().createDialog = call; }
    ~RefusedWindows() { windowCalls().createDialog = ::CreateDialogIndirectParamW; }
    RefusedWindows(const RefusedWindows&) = delete;
    RefusedWindows& operator=(const RefusedWindows&) = delete;
};

// What show says, the message box it shows answered from another thread.
template <class Show>
SeenMessage shownWhile(const std::wstring& title, Show show)
{
    SeenMessage seen;
    const DWORD interfaceThread = GetCurrentThreadId();
    std::thread user([&] {
        const Ui ui(interfaceThread, nullptr, nullptr, nullptr);
        answerMessageBox(ui, title, seen);
    });
    show();
    user.join();
    return seen;
}

TEST(WindowCreation, AMainWindowThatCannotBeMadeIsToldAndTheProgramEnds)
{
    for (const auto call : {&refuseWindow, &makeAndLoseWindow}) {
        SCOPED_TRACE(call == &refuseWindow ? "refused" : "made and lost");
        App app;
        bool shown = true;
        {
            const RefusedWindows refused(call);
            const SeenMessage seen = shownWhile(L"An Error has Occurred", [&] { shown = app.form1.Show(); });
            EXPECT_EQ(seen.text, L"The main window could not be made: " + systemClause(ERROR_NOT_ENOUGH_MEMORY));
        }
        EXPECT_FALSE(shown);
        EXPECT_FALSE(app.form1.isOpen());
        // No window left to wait for: the loop ends at once.
        EXPECT_EQ(app.platform->run(), 0);
    }
}

TEST(WindowCreation, AnAboutBoxThatCannotBeMadeIsToldAndTheMainWindowGoesOn)
{
    App app;
    ASSERT_TRUE(app.form1.Show());
    SeenMessage seen;
    app.run([&](Ui& ui) {
        HWND main = ui.waitForWindow(L"Talvor Coms File Creator");
        ASSERT_TRUE(main);
        {
            const RefusedWindows refused(&refuseWindow);
            PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
            EXPECT_TRUE(answerMessageBox(ui, L"Zendrik's ZQ File Creator", seen));
        }
        EXPECT_FALSE(app.about.isOpen());
        PostMessageW(main, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(seen.text, L"The About box could not be opened: " + systemClause(ERROR_NOT_ENOUGH_MEMORY));
}

} // namespace
} // namespace zq::win32::testing
