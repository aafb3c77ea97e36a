#include "win32_window.h"

#include "win32_accessibility.h"
#include "win32_dialog_template.h"
#include "win32_dpi.h"
#include "win32_pictures.h"
#include "win32_platform.h"
#include "win32_text.h"
#include "win32_text_reader.h"

#include "platform/layout.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cwchar>
#include <memory>
#include <utility>

namespace zq::win32 {

namespace {

// Control ids start above IDOK and IDCANCEL: IsDialogMessage sends those for
// Enter and Escape, and only the default and cancel buttons answer them.
constexpr int kFirstControlId = 100;
constexpr UINT_PTR kTextBoxSubclass = 1;
constexpr UINT kCreateToolTips = WM_APP + 1;
constexpr UINT kAfterFirstFrame = WM_APP + 2;
// The id resource scripts give labels that nothing refers to.
constexpr int kLabelId = -1;

COLORREF colorRef(const Color& color)
{
    if (color.source == Color::Source::System)
        return GetSysColor(static_cast<int>(color.system));
    return RGB(color.red, color.green, color.blue);
}

HFONT createFont(const Font& font, UINT dpi)
{
    LOGFONTW description{};
    description.lfHeight = -static_cast<LONG>(std::lround(font.points * dpi / 72.0));
    description.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    description.lfCharSet = DEFAULT_CHARSET;
    // A missing face is replaced by a scalable one rather than a bitmap font.
    description.lfOutPrecision = OUT_TT_PRECIS;
    const std::wstring face = wide(font.face);
    wcsncpy(description.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&description);
}

LRESULT CALLBACK textBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    // A multi-line EDIT in a dialog turns Escape into a close request for
    // the dialog; a form without a cancel button ignores Escape.
    if ((message == WM_KEYDOWN || message == WM_CHAR) && wParam == VK_ESCAPE)
        return 0;
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, textBoxProc, kTextBoxSubclass);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

} // namespace

Win32Window::Win32Window(Win32Platform& platform, const FormRecord& form, WindowEvents& events, HWND owner)
    : platform_(platform), form_(form), events_(events)
{
    const std::vector<WORD> dialog = dialogTemplate(form);
    SetLastError(0);
    if (!windowCalls().createDialog(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialog.data()),
                                    owner, dialogProc, reinterpret_cast<LPARAM>(this))) {
        creationError_ = GetLastError();
        // Made and destroyed again within the call: nothing of it stays.
        if (hwnd_)
            DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    constructing_ = false;
}

WindowCalls& windowCalls()
{
    static WindowCalls calls;
    return calls;
}

Win32Window::~Win32Window()
{
    if (hwnd_)
        abandon();
}

void Win32Window::abandon()
{
    abandoned_ = true;
    if (hwnd_)
        DestroyWindow(hwnd_);
}

INT_PTR CALLBACK Win32Window::dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Window*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        self->createControls();
        return FALSE; // the focus is set when the window is first shown
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->handleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR Win32Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        if (id == IDOK)
            pressButton(defaultButton_);
        else if (id == IDCANCEL)
            pressButton(cancelButton_);
        else if (id >= kFirstControlId)
            pressButton(static_cast<std::size_t>(id - kFirstControlId));
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd_);
        return TRUE;
    case WM_SETCURSOR:
        // The controls ask their parent first: this covers them too.
        if (!platform_.busy())
            return FALSE;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case kCreateToolTips:
        createToolTips();
        return TRUE;
    case WM_PAINT:
        // The dialog manager paints; what waits for the first frame runs
        // once that is done.
        if (afterFirstFrame_)
            PostMessageW(hwnd_, kAfterFirstFrame, 0, 0);
        return FALSE;
    case kAfterFirstFrame:
        if (auto call = std::exchange(afterFirstFrame_, {}))
            call();
        return TRUE;
    case WM_CTLCOLORDLG:
        return reinterpret_cast<INT_PTR>(backBrush_);
    case WM_CTLCOLORSTATIC: {
        const Control* control = find(reinterpret_cast<HWND>(lParam));
        if (!control)
            return FALSE;
        const ControlRecord& record = *control->record;
        HDC dc = reinterpret_cast<HDC>(wParam);
        const std::optional<Color> fore = foreColorOf(record);
        SetTextColor(dc, fore ? colorRef(*fore) : GetSysColor(COLOR_WINDOWTEXT));
        const std::optional<Color> back = backColorOf(record, form_);
        SetBkColor(dc, back ? colorRef(*back) : GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(control->brush);
    }
    case WM_DRAWITEM: {
        // Lines are owner-drawn statics filled with their colour.
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        const Control* control = find(item->hwndItem);
        if (!control)
            return FALSE;
        FillRect(item->hDC, &item->rcItem, control->brush);
        return TRUE;
    }
    case WM_DPICHANGED: {
        applyDpi(HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_NCDESTROY:
        afterFirstFrame_ = {};
        freeResources();
        hwnd_ = nullptr;
        if (constructing_)
            return FALSE;
        if (!abandoned_)
            events_.onDestroyed();
        platform_.windowDestroyed();
        return FALSE;
    default:
        return FALSE;
    }
}

void Win32Window::pressButton(std::size_t index)
{
    if (index < controls_.size() && controls_[index].record->kind == ControlKind::PushButton)
        events_.onClick(ControlName(*controls_[index].record));
}

void Win32Window::createControls()
{
    disableDialogRescaling(hwnd_);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    backBrush_ = form_.backColor ? brushFor(*form_.backColor) : GetSysColorBrush(COLOR_BTNFACE);
    const bool hasCancel = std::any_of(form_.controls.begin(), form_.controls.end(),
                                       [](const ControlRecord& c) { return c.isCancel; });

    controls_.resize(form_.controls.size());
    // Creation order is the dialog manager's Tab order and the order screen
    // readers take the controls in.
    for (const ControlRecord* created : tabThenReadingOrder(form_)) {
        const ControlRecord& record = *created;
        const auto index = static_cast<std::size_t>(created - form_.controls.data());
        Control& control = controls_[index];
        control.record = &record;

        const wchar_t* windowClass = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD exStyle = 0;
        switch (record.kind) {
        case ControlKind::PushButton:
            windowClass = L"BUTTON";
            style |= record.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            if (record.isDefault)
                defaultButton_ = index;
            if (record.isCancel)
                cancelButton_ = index;
            break;
        case ControlKind::TextBox:
            windowClass = L"EDIT";
            style |= WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_LEFT;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::PictureBox:
            style |= (record.picture == Picture::ProgramIcon ? SS_ICON : SS_BITMAP);
            break;
        case ControlKind::Label:
            style |= record.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
            break;
        case ControlKind::Line:
            style |= SS_OWNERDRAW;
            break;
        }
        if (record.sunkenBorder)
            exStyle |= WS_EX_CLIENTEDGE;
        if (takesFocus(record))
            style |= WS_TABSTOP;

        if (record.kind == ControlKind::TextBox && !record.accessibleName.empty()) {
            // Windows names an EDIT by the static just before it: one never shown.
            CreateWindowExW(0, L"STATIC", wide(record.accessibleName).c_str(), WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0,
                            0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), instance, nullptr);
        }
        const std::wstring text = wide(record.text);
        control.hwnd = CreateWindowExW(exStyle, windowClass, text.c_str(), style, 0, 0, 0, 0, hwnd_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)), instance,
                                       nullptr);

        if (record.kind == ControlKind::Line)
            control.brush = brushFor(*foreColorOf(record));
        else if (record.backColor)
            control.brush = brushFor(*record.backColor);
        else
            control.brush = backBrush_; // the form's colour, as backColorOf gives it

        if (record.kind == ControlKind::PictureBox)
            announceAsPicture(control.hwnd, record.accessibleName.empty() ? record.text : record.accessibleName);
        else
            announceRole(control.hwnd, record.kind);
        if (record.kind == ControlKind::TextBox) {
            SendMessageW(control.hwnd, EM_SETLIMITTEXT, 0, 0); // as much as the control can hold
            if (!hasCancel)
                SetWindowSubclass(control.hwnd, textBoxProc, kTextBoxSubclass, 0);
        }
    }
    if (defaultButton_ != SIZE_MAX)
        SendMessageW(hwnd_, DM_SETDEFID, kFirstControlId + defaultButton_, 0);

    applyDpi(dpiOf(hwnd_));
}

void Win32Window::createToolTips()
{
    for (const Control& control : controls_) {
        if (control.record->toolTip.empty())
            continue;
        if (!toolTips_) {
            toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
        }
        std::wstring text = wide(control.record->toolTip);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = reinterpret_cast<UINT_PTR>(control.hwnd);
        tool.lpszText = text.data();
        SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void Win32Window::loadPicture(Control& control, UINT dpi)
{
    // The control is given the new picture before the old one is freed.
    if (control.record->picture == Picture::ProgramIcon) {
        OwnedIcon icon = programIconFor(dpi);
        if (!icon)
            return;
        SendMessageW(control.hwnd, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon.get()));
        control.icon = std::move(icon);
    } else if (control.record->picture == Picture::Banner) {
        OwnedBitmap bitmap = bannerFor(dpi);
        if (!bitmap)
            return;
        SendMessageW(control.hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap.get()));
        control.bitmap = std::move(bitmap);
    }
}

void Win32Window::applyDpi(UINT dpi)
{
    const auto px = [dpi](int twips) { return twipsToPixels(twips, static_cast<int>(dpi)); };

    RECT frame{0, 0, px(form_.clientWidth), px(form_.clientHeight)};
    adjustWindowRect(frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    for (Control& control : controls_) {
        const ControlRecord& record = *control.record;
        if (record.kind == ControlKind::PushButton || record.kind == ControlKind::TextBox
            || record.kind == ControlKind::Label) {
            OwnedFont font(createFont(record.font.value_or(form_.font), dpi));
            SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
            control.font = std::move(font);
        }
        if (record.kind == ControlKind::PictureBox)
            loadPicture(control, dpi);

        // A sunken border is the system's client edge, as thick as the system
        // draws it at this DPI.
        RECT edge{};
        if (record.sunkenBorder)
            adjustWindowRect(edge, static_cast<DWORD>(GetWindowLongPtrW(control.hwnd, GWL_STYLE)),
                             static_cast<DWORD>(GetWindowLongPtrW(control.hwnd, GWL_EXSTYLE)), dpi);
        const PixelRect box = pixelBox(record, static_cast<int>(dpi), -edge.left);
        SetWindowPos(control.hwnd, nullptr, box.left, box.top, box.width, box.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    if (form_.programIcon) {
        OwnedIcon big = loadProgramIcon(pictureSize(Picture::ProgramIcon, static_cast<int>(dpi)).width);
        OwnedIcon small = loadProgramIcon(scale(16, dpi));
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
        bigIcon_ = std::move(big);
        smallIcon_ = std::move(small);
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32Window::freeResources()
{
    // The controls are gone: what they showed can go too.
    for (Control& control : controls_) {
        control.font.reset();
        control.bitmap.reset();
        control.icon.reset();
        control.hwnd = nullptr;
        control.brush = nullptr;
    }
    ownedBrushes_.clear();
    bigIcon_.reset();
    smallIcon_.reset();
    toolTips_ = nullptr;
}

HBRUSH Win32Window::brushFor(const Color& color)
{
    // System colours follow the user's scheme: their brushes are the system's.
    if (color.source == Color::Source::System)
        return GetSysColorBrush(static_cast<int>(color.system));
    ownedBrushes_.emplace_back(CreateSolidBrush(colorRef(color)));
    return ownedBrushes_.back().get();
}

void Win32Window::centreOnScreen()
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT window{};
    GetWindowRect(hwnd_, &window);
    const RECT& work = monitor.rcWork;
    const PixelRect frame = centredIn({work.left, work.top, work.right - work.left, work.bottom - work.top},
                                      window.right - window.left, window.bottom - window.top);
    SetWindowPos(hwnd_, nullptr, frame.left, frame.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::show()
{
    if (!hwnd_)
        return;
    if (!shown_) {
        centreOnScreen();
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        // Tool-tips show only once the pointer rests on a control: made
        // after the window, they keep their cost out of the start.
        PostMessageW(hwnd_, kCreateToolTips, 0, 0);
        SetForegroundWindow(hwnd_);
        if (HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE))
            SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        shown_ = true;
        return;
    }
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

void Win32Window::setCaption(const Text& caption)
{
    if (hwnd_)
        SetWindowTextW(hwnd_, wide(caption).c_str());
}

void Win32Window::setControlText(ControlName controlName, const Text& text)
{
    if (const Control* control = find(controlName.view()))
        SetWindowTextW(control->hwnd, wide(text).c_str());
}

std::unique_ptr<TextReader> Win32Window::readText(ControlName controlName) const
{
    const Control* control = find(controlName.view());
    if (!control || !control->hwnd)
        return std::make_unique<CopiedTextReader>(Text());
    return readControlText(control->hwnd, control->record->kind == ControlKind::TextBox);
}

void Win32Window::close()
{
    afterFirstFrame_ = {};
    if (hwnd_)
        DestroyWindow(hwnd_);
}

const Win32Window::Control* Win32Window::find(std::string_view name) const
{
    for (const Control& control : controls_)
        if (control.record->name == name)
            return &control;
    return nullptr;
}

const Win32Window::Control* Win32Window::find(HWND hwnd) const
{
    for (const Control& control : controls_)
        if (control.hwnd == hwnd)
            return &control;
    return nullptr;
}

} // namespace zq::win32
