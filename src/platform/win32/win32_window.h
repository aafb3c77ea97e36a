#pragma once

#include "platform/platform.h"
#include "win32_gdi.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zq::win32 {

class Win32Platform;

// A form realised as a modeless dialog built from its records: the dialog
// manager then gives Tab order, access keys and the default and cancel
// buttons through IsDialogMessage in the one message loop.
// The call that makes a window, which a test can point elsewhere to fail it.
struct WindowCalls {
    decltype(&::CreateDialogIndirectParamW) createDialog = ::CreateDialogIndirectParamW;
};
WindowCalls& windowCalls();

class Win32Window final : public Window {
public:
    // owner: null for a window with its own task-bar button.
    Win32Window(Win32Platform& platform, const FormRecord& form, WindowEvents& events, HWND owner);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    void show() override;
    void setCaption(const Text& caption) override;
    void setControlText(ControlName control, const Text& text) override;
    std::unique_ptr<TextReader> readText(ControlName control) const override;
    void close() override;
    void afterFirstFrame(std::function<void()> call) override { afterFirstFrame_ = std::move(call); }

    // Null once the window is destroyed, or where it could not be made.
    HWND hwnd() const { return hwnd_; }
    // Why it could not be made.
    DWORD creationError() const { return creationError_; }
    // Destroys the window without telling the form, which is gone already.
    void abandon();

private:
    struct Control {
        const ControlRecord* record = nullptr;
        HWND hwnd = nullptr;
        OwnedFont font;
        OwnedBitmap bitmap; // a picture box shows one of these
        OwnedIcon icon;
        HBRUSH brush = nullptr; // the background, or a line's colour; owned by the window
    };

    static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void createControls();
    void createToolTips();
    void applyDpi(UINT dpi);
    static void loadPicture(Control& control, UINT dpi);
    void centreOnScreen();
    void pressButton(std::size_t index);
    void freeResources();

    const Control* find(std::string_view name) const;
    const Control* find(HWND hwnd) const;
    HBRUSH brushFor(const Color& color);

    Win32Platform& platform_;
    const FormRecord& form_;
    WindowEvents& events_;
    HWND hwnd_ = nullptr;
    HWND toolTips_ = nullptr;
    std::vector<Control> controls_; // in the order of the form's records
    std::size_t defaultButton_ = SIZE_MAX;
    std::size_t cancelButton_ = SIZE_MAX;
    HBRUSH backBrush_ = nullptr;
    std::vector<OwnedBrush> ownedBrushes_;
    OwnedIcon bigIcon_;
    OwnedIcon smallIcon_;
    bool shown_ = false;
    bool abandoned_ = false;
    bool constructing_ = true; // a window that fails to be made tells no one
    DWORD creationError_ = 0;
    std::function<void()> afterFirstFrame_;
};

} // namespace zq::win32
