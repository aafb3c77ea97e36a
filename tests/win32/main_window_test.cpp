#include "win32_resources.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <utility>

namespace zq::win32::testing {
namespace {

const std::wstring kMainCaption = L"Talvor Coms File Creator";
const std::wstring kInstructions = L"FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n";

struct ExpectedControl {
    const char* name;
    const wchar_t* windowClass;
    const wchar_t* text;
    RECT rect; // client coordinates at 96 DPI
    const wchar_t* face;
    LONG fontHeight;
    bool bold;
};

HWND control(HWND window, const ExpectedControl& expected)
{
    for (HWND item = GetWindow(window, GW_CHILD); item; item = GetWindow(item, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        GetClassNameW(item, name, 64);
        if (_wcsicmp(name, expected.windowClass) == 0 && windowText(item) == expected.text)
            return item;
    }
    return nullptr;
}

std::wstring toolTipOf(HWND window, HWND tool)
{
    for (HWND tips = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); tips;
         tips = FindWindowExW(nullptr, tips, TOOLTIPS_CLASSW, nullptr)) {
        if (GetWindow(tips, GW_OWNER) != window)
            continue;
        wchar_t text[256] = {};
        TTTOOLINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = window;
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = text;
        SendMessageW(tips, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&info));
        if (text[0])
            return text;
    }
    return {};
}

TEST(MainWindow, IsAFixedCentredWindowWithTheMenuTextBackground)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        const LONG style = GetWindowLongW(main, GWL_STYLE);
        EXPECT_TRUE(style & WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) << std::hex << style;
        EXPECT_FALSE(GetWindowLongW(main, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME));
        EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr) << "an owned window has no task-bar button";

        const SIZE client = clientSize(main);
        EXPECT_EQ(client.cx, 261);
        EXPECT_EQ(client.cy, 256);

        RECT frame{};
        GetWindowRect(main, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
        EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
        EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);

        HDC dc = GetDC(main);
        const auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(main, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(main)));
        ReleaseDC(main, dc);
        EXPECT_EQ(brush, GetSysColorBrush(COLOR_MENUTEXT));
        EXPECT_TRUE(SendMessageW(main, WM_GETICON, ICON_BIG, 0));
        EXPECT_TRUE(SendMessageW(main, WM_GETICON, ICON_SMALL, 0));
    });
}

TEST(MainWindow, ControlsStandWhereTheFormPutsThem)
{
    const ExpectedControl expected[] = {
        {"Command1", L"Button", L"?", {114, 216, 147, 249}, L"ChickenScratch AOE", -24, true},
        {"Picture1", L"Static", L"", {0, 0, 260, 67}, nullptr, 0, false},
        {"Text1", L"Edit", kInstructions.c_str(), {0, 72, 260, 169}, L"Comic Sans MS", -13, false},
        {"Command9", L"Button", L"Open Existing File", {72, 280, 169, 313}, L"ChickenScratch AOE", -13, false},
        {"Command5", L"Button", L"Save", {82, 176, 179, 209}, L"ChickenScratch AOE", -16, false},
    };
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        for (const ExpectedControl& e : expected) {
            SCOPED_TRACE(e.name);
            HWND item = control(main, e);
            ASSERT_TRUE(item);
            const RECT rect = childRect(item);
            EXPECT_EQ(rect.left, e.rect.left);
            EXPECT_EQ(rect.top, e.rect.top);
            EXPECT_EQ(rect.right, e.rect.right);
            EXPECT_EQ(rect.bottom, e.rect.bottom);
            const int id = GetDlgCtrlID(item);
            EXPECT_NE(id, IDOK) << "IsDialogMessage would press it on Enter";
            EXPECT_NE(id, IDCANCEL) << "IsDialogMessage would press it on Escape";
            if (e.face) {
                LOGFONTW font{};
                GetObjectW(reinterpret_cast<HFONT>(SendMessageW(item, WM_GETFONT, 0, 0)), sizeof font, &font);
                EXPECT_STREQ(font.lfFaceName, e.face);
                EXPECT_EQ(font.lfHeight, e.fontHeight);
                EXPECT_EQ(font.lfWeight >= FW_BOLD, e.bold);
            }
        }

        HWND text = control(main, expected[2]);
        const LONG textStyle = GetWindowLongW(text, GWL_STYLE);
        EXPECT_TRUE(textStyle & ES_MULTILINE);
        EXPECT_TRUE(textStyle & WS_VSCROLL);
        EXPECT_FALSE(textStyle & (ES_READONLY | WS_HSCROLL | ES_AUTOHSCROLL));
        EXPECT_GE(static_cast<DWORD>(SendMessageW(text, EM_GETLIMITTEXT, 0, 0)), 0x7FFFFFFEu)
            << "the text box takes as much text as it can hold";

        HWND picture = control(main, expected[1]);
        EXPECT_TRUE(GetWindowLongW(picture, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) << "a sunken box";
        EXPECT_EQ(clientSize(picture).cx, 256);
        BITMAP banner{};
        ASSERT_TRUE(GetObjectW(reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)),
                               sizeof banner, &banner));
        EXPECT_EQ(banner.bmWidth, 256);
        EXPECT_EQ(banner.bmHeight, 64);

        ui.sync(); // the tool-tips are made just after the window shows
        EXPECT_EQ(toolTipOf(main, control(main, expected[4])), L"Save The Below Code Into A FGD File Of Your Choice");
        EXPECT_EQ(toolTipOf(main, control(main, expected[3])), L"Duh? Can The Button Be Any More Descriptive?");
    });
}

TEST(MainWindow, RescalesItselfWhenTheDpiChanges)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        // WINE: no monitor changes its DPI there, so the message is sent as
        // Windows would; the title bar keeps its 96 DPI height, which makes
        // the client area taller than on Windows.
        RECT suggested{10, 20, 500, 500};
        SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(clientSize(main).cx, 392);
        EXPECT_GE(clientSize(main).cy, 384);
        RECT frame{};
        GetWindowRect(main, &frame);
        EXPECT_EQ(frame.left, 10);
        EXPECT_EQ(frame.top, 20);
        HWND save = child(main, L"Button", L"Save");
        const RECT rect = childRect(save);
        EXPECT_EQ(rect.left, 123);
        EXPECT_EQ(rect.top, 264);
        EXPECT_EQ(rect.right - rect.left, 146);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(save, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -24);

        // The banner shown is the one drawn for that DPI, not the 96 DPI one
        // enlarged; the icon is the image of that size.
        const auto bannerAndIcon = [&](UINT dpi, int bannerId, SIZE bannerSize, int iconSize) {
            SCOPED_TRACE(dpi);
            SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
            SIZE shownSize{};
            const std::vector<DWORD> shown = pixelsOf(
                reinterpret_cast<HBITMAP>(SendMessageW(child(main, L"Static", L""), STM_GETIMAGE, IMAGE_BITMAP, 0)),
                shownSize);
            HANDLE drawn = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bannerId), IMAGE_BITMAP, 0, 0,
                                      LR_DEFAULTCOLOR);
            SIZE drawnSize{};
            const std::vector<DWORD> expected = pixelsOf(static_cast<HBITMAP>(drawn), drawnSize);
            DeleteObject(drawn);
            EXPECT_EQ(shownSize.cx, bannerSize.cx);
            EXPECT_EQ(shownSize.cy, bannerSize.cy);
            EXPECT_EQ(drawnSize.cx, bannerSize.cx);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(shown == expected) << "the banner is not the picture drawn for " << dpi << " DPI";
            ICONINFO icon{};
            ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(SendMessageW(main, WM_GETICON, ICON_BIG, 0)), &icon));
            BITMAP colours{};
            GetObjectW(icon.hbmColor, sizeof colours, &colours);
            EXPECT_EQ(colours.bmWidth, iconSize);
            DeleteObject(icon.hbmColor);
            DeleteObject(icon.hbmMask);
        };
        bannerAndIcon(144, ZQ_IDB_BANNER_144, {384, 96}, 48);
        bannerAndIcon(192, ZQ_IDB_BANNER_192, {512, 128}, 64);
    });
}

TEST(MainWindow, TabVisitsSaveOpenTextBannerAndHelpInTurn)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        ASSERT_TRUE(ui.waitUntil([&] { return ui.focus() != nullptr; }));
        const std::wstring order[] = {L"Save", L"Open Existing File", kInstructions, L"", L"?", L"Save"};
        EXPECT_EQ(windowText(ui.focus()), order[0]) << "the window opens with the focus on Save";
        for (std::size_t i = 1; i < std::size(order); ++i) {
            ui.key(VK_TAB);
            EXPECT_EQ(GetParent(ui.focus()), main);
            EXPECT_EQ(windowText(ui.focus()), order[i]) << "after " << i << " Tab presses";
        }
    });
}

TEST(MainWindow, EnterAndEscapePressOnlyTheFocusedButtonAndEnterInTheTextIsANewLine)
{
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        HWND save = child(main, L"Button", L"Save");
        HWND open = child(main, L"Button", L"Open Existing File");
        HWND text = child(main, L"Edit", nullptr);
        HWND help = child(main, L"Button", L"?");
        HWND banner = child(main, L"Static", L"");
        const auto nothingOpened = [&] {
            return ui.windows(L"FILE NAME MUST BE THE SAME AS THE MAP NAME").empty()
                   && ui.windows(L"About Zendrik's ZQ File Creator").empty();
        };

        const struct {
            const char* name;
            HWND focus;
            UINT key;
        } quiet[] = {
            {"Enter on the unseen button", open, VK_RETURN},
            {"Space on the unseen button", open, VK_SPACE},
            {"Escape on Save", save, VK_ESCAPE},
            {"Enter on the banner", banner, VK_RETURN},
            {"Escape on the banner", banner, VK_ESCAPE},
            {"Escape in the text box", text, VK_ESCAPE},
        };
        for (const auto& c : quiet) {
            SCOPED_TRACE(c.name);
            SendMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c.focus), TRUE);
            ui.key(c.key);
            ui.sync();
            EXPECT_TRUE(IsWindow(main)) << "the main window closed";
            EXPECT_TRUE(nothingOpened());
        }

        SendMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(text), TRUE);
        SendMessageW(text, EM_SETSEL, 0, 0);
        ui.key(VK_RETURN);
        EXPECT_EQ(windowText(text), L"\r\n" + kInstructions) << "Enter in the text box starts a new line";

        for (UINT key : {VK_RETURN, VK_SPACE}) {
            SCOPED_TRACE(key == VK_RETURN ? "Enter on Save" : "Space on Save");
            SendMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(save), TRUE);
            ui.key(key, save);
            EXPECT_TRUE(answerSaveDialog(ui, L""));
            SeenMessage seen;
            EXPECT_TRUE(answerMessageBox(ui, L"An Error has Occurred", seen));
        }

        SendMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(help), TRUE);
        ui.key(VK_SPACE, help);
        EXPECT_TRUE(ui.waitForWindow(L"About Zendrik's ZQ File Creator")) << "Space on ? opens the About box";
    });
}

// The files a file manager copies or drops, as one CF_HDROP block.
HGLOBAL filesAsAFileManagerGivesThem()
{
    static const wchar_t files[] = L"C:\\maps\\c1a0.bsp\0";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + sizeof files);
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(header + 1, files, sizeof files);
    GlobalUnlock(block);
    return block;
}

// What another program may leave on the clipboard: nothing, a bitmap, the
// files a file manager copied, or text.
void offerOnTheClipboard(HWND owner, UINT format)
{
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    if (format == CF_BITMAP) {
        HDC screen = GetDC(nullptr);
        SetClipboardData(CF_BITMAP, CreateCompatibleBitmap(screen, 4, 4));
        ReleaseDC(nullptr, screen);
    } else if (format == CF_HDROP) {
        SetClipboardData(CF_HDROP, filesAsAFileManagerGivesThem());
    } else if (format == CF_UNICODETEXT) {
        static const wchar_t text[] = L"pasted\r\nline";
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
        std::memcpy(GlobalLock(memory), text, sizeof text);
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
    }
    CloseClipboard();
}

TEST(MainWindow, OnlyTextIsPastedOrDropped)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        HWND text = child(main, L"Edit", nullptr);
        const std::wstring typed = L"typed module";
        const struct {
            const char* name;
            UINT format; // 0: nothing at all
            const wchar_t* taken;
        } offers[] = {
            {"an empty clipboard", 0, nullptr},
            {"a bitmap only", CF_BITMAP, nullptr},
            {"a file manager's files", CF_HDROP, nullptr},
            {"text", CF_UNICODETEXT, L"pasted\r\nline"},
        };
        for (const auto& offer : offers) {
            SCOPED_TRACE(offer.name);
            offerOnTheClipboard(main, offer.format);
            // Ctrl+V's character, and the Paste of the text box's menu.
            for (const auto& [message, wParam] : {std::pair<UINT, WPARAM>{WM_CHAR, 0x16}, {WM_PASTE, 0}}) {
                SetWindowTextW(text, typed.c_str());
                SendMessageW(text, EM_SETSEL, 0, -1);
                PostMessageW(text, message, wParam, 0);
                ui.sync();
                ASSERT_TRUE(IsWindow(main)) << "the main window went";
                EXPECT_EQ(windowText(text), offer.taken ? std::wstring(offer.taken) : typed);
            }
        }

        // Files dropped on the text box from a file manager.
        SetWindowTextW(text, typed.c_str());
        HGLOBAL drop = filesAsAFileManagerGivesThem();
        PostMessageW(text, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        ui.sync();
        ASSERT_TRUE(IsWindow(main)) << "the main window went";
        EXPECT_EQ(windowText(text), typed);
        GlobalFree(drop);
        EXPECT_FALSE(GetWindowLongW(text, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "the text box takes no files";

        OpenClipboard(main);
        EmptyClipboard();
        CloseClipboard();
    });
}

TEST(MainWindow, ClosingItEndsTheLoopWithoutAQuestion)
{
    App app;
    app.form1.Show();
    const int status = app.run([](Ui& ui) {
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        SetWindowTextW(child(main, L"Edit", nullptr), L"unsaved work");
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(ui.waitUntil([main] { return !IsWindow(main); }));
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(app.form1.isOpen());
}

} // namespace
} // namespace zq::win32::testing
