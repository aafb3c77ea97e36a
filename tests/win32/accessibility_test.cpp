// What a screen reader gets from the real windows through Active
// Accessibility: asked from another thread of the test, and from another
// process, as a reader asks.
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <ole2.h>
#include <oleacc.h>

namespace zq::win32::testing {
namespace {

const std::wstring kMainCaption = L"Talvor Coms File Creator";
const std::wstring kAboutCaption = L"About Zendrik's ZQ File Creator";

std::wstring taken(BSTR text)
{
    std::wstring result = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return result;
}

struct Answers {
    HRESULT found = E_FAIL;
    std::wstring name;
    LONG role = 0;
    std::wstring shortcut;
    LONG state = 0;
    RECT location{};
    HWND window = nullptr; // the window the object says it stands for
};

// What the client object of hwnd answers, as AccessibleObjectFromWindow gives it.
Answers ask(HWND hwnd)
{
    Answers answers;
    IAccessible* object = nullptr;
    answers.found = AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object));
    if (FAILED(answers.found))
        return answers;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (object->get_accName(self, &text) == S_OK)
        answers.name = taken(text);
    VARIANT value{};
    if (object->get_accRole(self, &value) == S_OK && value.vt == VT_I4)
        answers.role = value.lVal;
    text = nullptr;
    if (object->get_accKeyboardShortcut(self, &text) == S_OK)
        answers.shortcut = taken(text);
    VariantInit(&value);
    if (object->get_accState(self, &value) == S_OK && value.vt == VT_I4)
        answers.state = value.lVal;
    LONG left = 0, top = 0, width = 0, height = 0;
    if (object->accLocation(&left, &top, &width, &height, self) == S_OK)
        answers.location = {left, top, left + width, top + height};
    WindowFromAccessibleObject(object, &answers.window);
    object->Release();
    return answers;
}

// COM for the asking thread, as a screen reader has it.
struct ComForThisThread {
    ComForThisThread() { CoInitialize(nullptr); }
    ~ComForThisThread() { CoUninitialize(); }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;
};

HWND openAbout(const Ui& ui)
{
    HWND main = ui.waitForWindow(kMainCaption);
    PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
    return ui.waitForWindow(kAboutCaption);
}

struct Reached {
    const wchar_t* name;
    LONG role;
    const wchar_t* shortcut;
};

// Tab takes the focus round the window once; each control it reaches must
// tell a screen reader what it is.
void expectTabReaches(const Ui& ui, HWND window, const std::vector<Reached>& expected)
{
    ASSERT_TRUE(ui.waitUntil([&] { return GetParent(ui.focus()) == window; }));
    for (const Reached& control : expected) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(control.name)));
        HWND focus = ui.focus();
        const Answers answers = ask(focus);
        ASSERT_EQ(answers.found, S_OK);
        EXPECT_EQ(answers.name, control.name);
        EXPECT_EQ(answers.role, control.role);
        EXPECT_EQ(answers.shortcut, control.shortcut);
        EXPECT_TRUE(answers.state & STATE_SYSTEM_FOCUSABLE);
        ui.key(VK_TAB);
    }
    EXPECT_EQ(ask(ui.focus()).name, expected.front().name) << "Tab came round to the first control";
}

TEST(Accessibility, EachControlTabReachesHasANameAndARole)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        ComForThisThread com;
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        EXPECT_EQ(ask(main).name, kMainCaption);
        expectTabReaches(ui, main,
                         {
                             {L"Save", ROLE_SYSTEM_PUSHBUTTON, L""},
                             {L"Open Existing File", ROLE_SYSTEM_PUSHBUTTON, L""},
                             {L"Module text", ROLE_SYSTEM_TEXT, L""},
                             {L"Zendrik's ZQ File Creator banner", ROLE_SYSTEM_GRAPHIC, L""},
                             {L"?", ROLE_SYSTEM_PUSHBUTTON, L""},
                         });

        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        EXPECT_EQ(ask(about).name, kAboutCaption);
        expectTabReaches(ui, about,
                         {
                             {L"OK", ROLE_SYSTEM_PUSHBUTTON, L""},
                             {L"Zendrik's ZQ File Creator icon", ROLE_SYSTEM_GRAPHIC, L""},
                             {L"System Info...", ROLE_SYSTEM_PUSHBUTTON, L"Alt+S"},
                         });
    });
}

TEST(Accessibility, APictureKeepsTheStandardAnswersOfItsControl)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        ComForThisThread com;
        HWND main = ui.waitForWindow(kMainCaption);
        ASSERT_TRUE(main);
        HWND banner = child(main, L"Static", L"");
        ASSERT_TRUE(banner);
        ASSERT_TRUE(SendMessageW(banner, STM_GETIMAGE, IMAGE_BITMAP, 0));
        const Answers answers = ask(banner);
        ASSERT_EQ(answers.found, S_OK);
        EXPECT_EQ(answers.name, L"Zendrik's ZQ File Creator banner");
        EXPECT_EQ(answers.window, banner);
        RECT client{};
        GetClientRect(banner, &client);
        MapWindowPoints(banner, nullptr, reinterpret_cast<POINT*>(&client), 2);
        EXPECT_TRUE(EqualRect(&answers.location, &client)) << answers.location.left << "," << answers.location.top << " "
                                                           << answers.location.right << "," << answers.location.bottom;
        EXPECT_TRUE(answers.state & STATE_SYSTEM_FOCUSABLE);

        // The text box's label stays out of sight and out of the Tab order.
        HWND label = GetWindow(child(main, L"Edit", nullptr), GW_HWNDPREV);
        ASSERT_TRUE(label);
        EXPECT_EQ(windowText(label), L"Module text");
        EXPECT_FALSE(IsWindowVisible(label));
        EXPECT_FALSE(GetWindowLongW(label, GWL_STYLE) & WS_TABSTOP);
    });
}

TEST(Accessibility, TheAboutBoxReadsTitleVersionDescriptionAndDisclaimerInTurn)
{
    App app;
    app.form1.Show();
    app.run([](Ui& ui) {
        ComForThisThread com;
        HWND about = openAbout(ui);
        ASSERT_TRUE(about);
        IAccessible* window = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(about, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&window)),
                  S_OK);
        LONG count = 0;
        window->get_accChildCount(&count);
        std::vector<VARIANT> children(static_cast<std::size_t>(count));
        LONG got = 0;
        EXPECT_EQ(AccessibleChildren(window, 0, count, children.data(), &got), S_OK);
        window->Release();

        // The labels among the children, in the order a reader is given them.
        std::vector<std::wstring> read;
        for (LONG i = 0; i < got; ++i) {
            VARIANT& item = children[static_cast<std::size_t>(i)];
            HWND hwnd = nullptr;
            if (item.vt == VT_DISPATCH) {
                IAccessible* object = nullptr;
                if (SUCCEEDED(item.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&object)))) {
                    WindowFromAccessibleObject(object, &hwnd);
                    object->Release();
                }
            }
            VariantClear(&item);
            wchar_t windowClass[16] = {};
            GetClassNameW(hwnd, windowClass, 16);
            const LONG type = GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK;
            if (!hwnd || !IsWindowVisible(hwnd) || _wcsicmp(windowClass, L"Static") != 0 || type == SS_ICON
                || type == SS_BITMAP || type == SS_OWNERDRAW)
                continue; // not a label: a button, a picture or a line
            const Answers answers = ask(hwnd);
            EXPECT_EQ(answers.role, ROLE_SYSTEM_STATICTEXT);
            read.push_back(answers.name);
        }
        const std::vector<std::wstring> expected{
            L"Zendrik's ZQ File Creator",
            L"Version 2.4.0",
            L"Creates a .zq file which Morvane turns in to a \"communications Module\" for in game communication with "
            L"the Talvor Complex",
            L"Warning: ... NOT FOR PUBLIC CONSUMPTION",
        };
        EXPECT_EQ(read, expected);
    });
}

TEST(Accessibility, AReaderInAnotherProcessHearsThePicturesNames)
{
    ComForThisThread com;
    Process program;
    ASSERT_TRUE(program.start(programPath()));
    HWND main = waitForWindowOf(program.info.dwProcessId, kMainCaption);
    ASSERT_TRUE(main);
    PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
    HWND about = waitForWindowOf(program.info.dwProcessId, kAboutCaption);
    ASSERT_TRUE(about);
    HWND icon = nullptr;
    for (HWND item = GetWindow(about, GW_CHILD); item && !icon; item = GetWindow(item, GW_HWNDNEXT))
        if (SendMessageW(item, STM_GETICON, 0, 0))
            icon = item;

    const struct {
        HWND control;
        const wchar_t* name;
        LONG role;
    } cases[] = {
        {child(main, L"Static", L""), L"Zendrik's ZQ File Creator banner", ROLE_SYSTEM_GRAPHIC},
        {icon, L"Zendrik's ZQ File Creator icon", ROLE_SYSTEM_GRAPHIC},
        {child(main, L"Edit", nullptr), L"Module text", ROLE_SYSTEM_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
        ASSERT_TRUE(c.control);
        const Answers answers = ask(c.control);
        ASSERT_EQ(answers.found, S_OK);
        EXPECT_EQ(answers.name, c.name);
        EXPECT_EQ(answers.role, c.role);
    }
    PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
}

} // namespace
} // namespace zq::win32::testing
