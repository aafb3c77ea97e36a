// The least a Win32 program of the main window's shape can do: a fixed window
// with a 261 x 256 client area, an EDIT, two BUTTONs and a STATIC, nothing
// else. Its start-up is what the program is measured against under Wine.

#include <windows.h>

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"ZQBenchMinimal";
    RegisterClassW(&windowClass);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, 261, 256};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Minimal", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                  nullptr);
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const struct {
        const wchar_t* windowClass;
        const wchar_t* text;
        DWORD style;
        DWORD exStyle;
        RECT rect; // left, top, width, height
    } controls[] = {
        {L"STATIC", L"Label", 0, 0, {0, 0, 260, 67}},
        {L"EDIT",
         L"Text",
         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
         WS_EX_CLIENTEDGE,
         {0, 72, 260, 97}},
        {L"BUTTON", L"Save", WS_TABSTOP | BS_PUSHBUTTON, 0, {82, 176, 97, 33}},
        {L"BUTTON", L"?", WS_TABSTOP | BS_PUSHBUTTON, 0, {114, 216, 33, 33}},
    };
    for (const auto& control : controls) {
        HWND child = CreateWindowExW(control.exStyle, control.windowClass, control.text,
                                     WS_CHILD | WS_VISIBLE | control.style, control.rect.left, control.rect.top,
                                     control.rect.right, control.rect.bottom, window, nullptr, instance, nullptr);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
