#include "win32_resources.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

namespace zq::win32::testing {
namespace {

const std::wstring kMainCaption = L"Talvor Coms File Creator";
const std::wstring kAboutCaption = L"About Zendrik's ZQ File Creator";

// Opens the About box with the main window's "?" button.
HWND openAbout(const Ui& ui)
{
    HWND main = ui.waitForWindow(kMainCaption);
    PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
    return ui.waitForWindow(kAboutCaption);
}

HWND labelWithText(HWND about, const wchar_t* text)
{
    return child(about, L"Static", text);
}

COLORREF pixel(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
}

HWND iconBox(HWND about)
{
    for (HWND item = GetWindow(about, GW_CHILD); item; item = GetWindow(item, GW_HWNDNEXT))
        if (SendMessageW(item, STM_GETICON, 0, 0))
            return item;
    return nullptr;
}

// The colours of an icon; empty if it is not size x size.
std::vector<DWORD> iconPixels(HICON icon, int size)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return {};
    SIZE shape{};
    std::vector<DWORD> pixels = pixelsOf(info.hbmColor, shape);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return shape.cx == size && shape.cy == size ? pixels : std::vector<DWORD>{};
}

// The program icon's own image of this size, read from the resources
// without LoadImage, which would enlarge a smaller one.
HICON iconImageOfSize(int size)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(ZQ_IDI_PROGRAM), RT_GROUP_ICON);
    auto* directory = group ? static_cast<PBYTE>(LockResource(LoadResource(module, group))) : nullptr;
    const int id = directory ? LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR) : 0;
    HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON) : nullptr;
    auto* bits = image ? static_cast<PBYTE>(LockResource(LoadResource(module, image))) : nullptr;
    if (!bits || reinterpret_cast<const BITMAPINFOHEADER*>(bits)->biWidth != size)
        return nullptr;
    return CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

TEST(About, ShowsTitleVersionAndDescriptionInAFixedDialogWithoutATaskBarButton)
{
    const struct {
        const wchar_t* text;
        RECT rect;
    } labels[] = {
        {L"Zendrik's ZQ File Creator", {70, 16, 329, 48}},
        {L"Version 2.4.0", {70, 52, 329, 67}},
        {L"Creates a .zq file which Morvane turns in to a \"communications Module\" for in game communication "
         L"with the Talvor Complex",
         {70, 75, 329, 153}},
        {L"Warning: ... NOT FOR PUBLIC CONSUMPTION", {17, 175, 275, 230}},
    };
    const struct {
        const wchar_t* text;
        RECT rect;
    } buttons[] = {
        {L"OK", {283, 175, 367, 198}},
        {L"&System Info...", {284, 205, 367, 228}},
    };
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        const LONG style = GetWindowLongW(about, GWL_STYLE);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
        const LONG exStyle = GetWindowLongW(about, GWL_EXSTYLE);
        EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
        EXPECT_FALSE(exStyle & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW));
        EXPECT_TRUE(SendMessageW(about, WM_GETICON, ICON_SMALL, 0));
        HWND owner = GetWindow(about, GW_OWNER);
        EXPECT_TRUE(owner) << "an unowned window has a task-bar button";
        EXPECT_NE(owner, ui.waitForWindow(kMainCaption));
        EXPECT_FALSE(IsWindowVisible(owner));

        EXPECT_EQ(clientSize(about).cx, 382);
        EXPECT_EQ(clientSize(about).cy, 237);
        for (const auto& label : labels) {
            SCOPED_TRACE(::testing::PrintToString(std::wstring(label.text)));
            HWND item = labelWithText(about, label.text);
            ASSERT_TRUE(item);
            const RECT rect = childRect(item);
            EXPECT_EQ(rect.left, label.rect.left);
            EXPECT_EQ(rect.top, label.rect.top);
            EXPECT_EQ(rect.right, label.rect.right);
            EXPECT_EQ(rect.bottom, label.rect.bottom);
        }
        for (const auto& button : buttons) {
            SCOPED_TRACE(::testing::PrintToString(std::wstring(button.text)));
            HWND item = child(about, L"Button", button.text);
            ASSERT_TRUE(item);
            const RECT rect = childRect(item);
            EXPECT_EQ(rect.left, button.rect.left);
            EXPECT_EQ(rect.top, button.rect.top);
            EXPECT_EQ(rect.right, button.rect.right);
            EXPECT_EQ(rect.bottom, button.rect.bottom);
        }

        HWND icon = iconBox(about);
        ASSERT_TRUE(icon);
        EXPECT_TRUE(GetWindowLongW(icon, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        const RECT iconBox = childRect(icon);
        EXPECT_EQ(iconBox.left, 16);
        EXPECT_EQ(iconBox.top, 16);
        EXPECT_EQ(clientSize(icon).cx, 32) << "the box fits the 32 x 32 icon inside its border";
        EXPECT_EQ(iconBox.right - iconBox.left, 36);

        // The etched separator: a grey line with a white one below it. The
        // lines are painted after every posted message, and on a loaded
        // machine well after: they are waited for.
        ui.waitUntil([&] {
            return pixel(about, 10, 163) == RGB(128, 128, 128) && pixel(about, 10, 165) == RGB(255, 255, 255)
                   && pixel(about, 376, 163) == RGB(128, 128, 128);
        });
        EXPECT_EQ(pixel(about, 10, 162), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(pixel(about, 10, 163), RGB(128, 128, 128));
        EXPECT_EQ(pixel(about, 10, 164), RGB(255, 255, 255));
        EXPECT_EQ(pixel(about, 10, 165), RGB(255, 255, 255));
        EXPECT_EQ(pixel(about, 10, 166), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(pixel(about, 376, 163), RGB(128, 128, 128));
        EXPECT_EQ(pixel(about, 380, 163), GetSysColor(COLOR_BTNFACE));
    });
}

TEST(About, ShowsTheIconsOwnImageForTheDpi)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        HWND box = iconBox(about);
        ASSERT_TRUE(box);
        // WINE: no monitor changes its DPI there; the message is sent as
        // Windows would.
        // Between the drawn sizes the image for the next DPI up, shown in a
        // box of the icon's size at that DPI.
        struct Case {
            UINT dpi;
            int drawn;
            int shown;
        };
        for (const Case c : {Case{144, 48, 48}, Case{192, 64, 64}, Case{120, 48, 40}, Case{96, 32, 32}}) {
            SCOPED_TRACE(c.dpi);
            RECT suggested{10, 20, 800, 600};
            SendMessageW(about, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), reinterpret_cast<LPARAM>(&suggested));
            EXPECT_EQ(clientSize(box).cx, c.shown) << "the box fits the icon";
            HICON drawn = iconImageOfSize(c.drawn);
            const std::vector<DWORD> expected = iconPixels(drawn, c.drawn);
            DestroyIcon(drawn);
            ASSERT_FALSE(expected.empty()) << "the icon has no image of " << c.drawn << " px";
            EXPECT_TRUE(iconPixels(reinterpret_cast<HICON>(SendMessageW(box, STM_GETICON, 0, 0)), c.drawn) == expected)
                << "the icon shown is not its own " << c.drawn << " px image";
        }
    });
}

TEST(About, OpensWithTheFocusOnOkAndTabVisitsTheIconAndSystemInfo)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        ASSERT_TRUE(ui.waitUntil([&] { return GetParent(ui.focus()) == about; }));
        EXPECT_EQ(windowText(ui.focus()), L"OK");
        ui.key(VK_TAB);
        EXPECT_TRUE(SendMessageW(ui.focus(), STM_GETICON, 0, 0)) << "the icon box is second";
        ui.key(VK_TAB);
        EXPECT_EQ(windowText(ui.focus()), L"&System Info...");
        ui.key(VK_TAB);
        EXPECT_EQ(windowText(ui.focus()), L"OK");
    });
}

TEST(About, IsOneWindowThatTheHelpButtonBringsForward)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        HWND main = ui.waitForWindow(kMainCaption);
        SetForegroundWindow(main);
        ASSERT_TRUE(ui.waitUntil([&] { return ui.active() == main; }));
        PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
        EXPECT_TRUE(ui.waitUntil([&] { return ui.active() == about; })) << "the About box came forward";
        EXPECT_EQ(ui.windows(kAboutCaption).size(), 1u);

        PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(ui.waitUntil([&] { return !IsWindow(about); }));
        HWND again = openAbout(ui);
        ASSERT_TRUE(again) << "closed, it opens anew";
        EXPECT_EQ(windowText(labelWithText(again, L"Version 2.4.0")), L"Version 2.4.0");
        EXPECT_EQ(ui.windows(kAboutCaption).size(), 1u);
    });
}

TEST(About, OkEnterEscapeAndTheCloseBoxCloseItAndLeaveTheMainWindow)
{
    const struct {
        const char* name;
        const wchar_t* focus;
        UINT key; // 0: use the action below
        bool clickOk;
    } cases[] = {
        {"Enter", L"OK", VK_RETURN, false},
        {"Escape", L"OK", VK_ESCAPE, false},
        {"Escape while System Info has the focus", L"&System Info...", VK_ESCAPE, false},
        {"Space on OK", L"OK", VK_SPACE, false},
        {"a click on OK", L"OK", 0, true},
        {"the close box", L"OK", 0, false},
    };
    App app;
    app.form1.Show();
    app.run([&](Ui& ui) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            HWND about = openAbout(ui);
            ASSERT_TRUE(about);
            HWND focus = child(about, L"Button", c.focus);
            SendMessageW(about, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
            if (c.key)
                ui.key(c.key, focus);
            else if (c.clickOk)
                PostMessageW(child(about, L"Button", L"OK"), BM_CLICK, 0, 0);
            else
                PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(ui.waitUntil([&] { return !IsWindow(about); }));
            EXPECT_TRUE(ui.waitForWindow(kMainCaption));
        }
    });
    EXPECT_FALSE(app.about.isOpen());
}

TEST(About, StaysOpenAfterTheMainWindowClosesAndTheLoopEndsWithIt)
{
    App app;
    app.form1.Show();
    const int status = app.run([&](Ui& ui) {
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        PostMessageW(ui.waitForWindow(kMainCaption), WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(ui.waitUntil([&] { return ui.windows(kMainCaption).empty(); }));
        ui.sync();
        EXPECT_TRUE(IsWindow(about));
        EXPECT_FALSE(ui.loopHasEnded());
        PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(ui.waitUntil([&] { return ui.loopHasEnded(); }));
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(app.form1.isOpen());
    EXPECT_FALSE(app.about.isOpen());
}

} // namespace
} // namespace zq::win32::testing
