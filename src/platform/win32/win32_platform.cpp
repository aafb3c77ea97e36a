#include "win32_platform.h"

#include "win32_text.h"
#include "win32_window.h"

#include <commctrl.h>

#include <algorithm>

namespace zq::win32 {

Win32Platform::Win32Platform(std::u16string_view applicationTitle) : title_(wide(applicationTitle))
{}

Win32Platform::~Win32Platform()
{
    for (const auto& window : windows_)
        window->abandon();
    windows_.clear();
    if (hiddenOwner_)
        DestroyWindow(hiddenOwner_);
}

Window* Win32Platform::createWindow(const FormRecord& form, WindowEvents& events, Text& reason)
{
    // An owned window has no task-bar button. Its owner is a hidden window
    // rather than another form, so each form lives and closes on its own.
    if (!form.taskBarButton && !hiddenOwner_)
        hiddenOwner_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    auto window = std::make_unique<Win32Window>(*this, form, events, form.taskBarButton ? nullptr : hiddenOwner_);
    if (!window->hwnd()) {
        reason = window->creationError() ? systemMessage(window->creationError()) : u"the system gave no reason";
        while (!reason.empty() && (reason.back() == u'.' || reason.back() == u' '))
            reason.pop_back();
        return nullptr;
    }
    ++openWindows_;
    windows_.push_back(std::move(window));
    return windows_.back().get();
}

OpenResult Win32Platform::openOutputFile(const Text& path)
{
    return save::openSave(files_, path);
}

void Win32Platform::windowDestroyed()
{
    --openWindows_;
    if (openWindows_ == 0 && running_)
        PostQuitMessage(0);
}

bool Win32Platform::isDialogMessage(MSG& msg)
{
    if (!msg.hwnd)
        return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    for (const auto& window : windows_)
        if (window->hwnd() == root)
            return IsDialogMessageW(root, &msg);
    return false;
}

void Win32Platform::forgetDestroyedWindows()
{
    std::erase_if(windows_, [](const auto& window) { return !window->hwnd(); });
}

int Win32Platform::run()
{
    forgetDestroyedWindows();
    if (openWindows_ == 0)
        return 0;
    running_ = true;
    MSG msg{};
    int status = 0;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) {
            status = 1;
            break;
        }
        if (!isDialogMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Outside every window procedure now: a destroyed window can go.
        forgetDestroyedWindows();
    }
    running_ = false;
    return status;
}

// As in Notepad: the work that is busy reads no messages, so the cursor set
// here stays until it is put back; the windows answer WM_SETCURSOR with it
// meanwhile should one come in.
void Win32Platform::beginBusy()
{
    if (busyDepth_++ == 0)
        cursorBeforeBusy_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void Win32Platform::endBusy()
{
    if (--busyDepth_ == 0)
        SetCursor(cursorBeforeBusy_);
}

} // namespace zq::win32

namespace zq {

std::unique_ptr<Platform> createPlatform(int&, char**, std::u16string_view applicationTitle)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    return std::make_unique<win32::Win32Platform>(applicationTitle);
}

} // namespace zq
