#include "win32_test_support.h"

#include <algorithm>
#include <thread>

namespace zq::win32::testing {

namespace {

constexpr UINT kSyncMessage = WM_APP + 1;

// Runs on the thread that created the window, so signalling the event proves that thread's queue
// was served up to this message. The event handle comes from the window's user data, which App's
// constructor fills in.
LRESULT CALLBACK syncProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kSyncMessage) {
        SetEvent(reinterpret_cast<HANDLE>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::wstring className(HWND hwnd)
{
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

struct ThreadWindows {
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM lParam)
{
    if (IsWindowVisible(hwnd))
        reinterpret_cast<ThreadWindows*>(lParam)->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> visibleWindows(DWORD thread)
{
    ThreadWindows windows;
    EnumThreadWindows(thread, collect, reinterpret_cast<LPARAM>(&windows));
    return windows.found;
}

// Stand in for main's arguments: writable storage with a closing null pointer, at namespace scope
// so that they outlive every App.
int gArgc = 1;
char gProgram[] = "zq_win32_tests";
char* gArgv[] = {gProgram, nullptr};

} // namespace

// Posted messages are retrieved in posting order, so the answer comes after those posted earlier.
// The wait gives up after 10 seconds, so a blocked interface thread delays the caller but does not
// hang it.
void Ui::sync() const
{
    // Drops a signal left by an earlier call whose wait had timed out; otherwise this wait would
    // end at once.
    ResetEvent(syncEvent_);
    PostMessageW(syncWindow_, kSyncMessage, 0, 0);
    WaitForSingleObject(syncEvent_, 10000);
}

// GetFocus would answer for the calling thread, hence the query by thread id. The zeroed struct
// makes a failed query return null.
HWND Ui::focus() const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread_, &info);
    return info.hwndFocus;
}

HWND Ui::active() const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread_, &info);
    return info.hwndActive;
}

void Ui::key(UINT virtualKey, HWND target) const
{
    if (!target)
        target = focus();
    // Bits 0-15 hold the repeat count and bits 16-23 the scan code; a release also sets bits 30
    // (was down) and 31 (going up). For Enter, scan code 0x1C, down is 0x001C0001 and up is
    // 0xC01C0001.
    const LPARAM down = 1 | static_cast<LPARAM>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM up = down | LPARAM{1} << 30 | static_cast<LPARAM>(1u << 31);
    PostMessageW(target, WM_KEYDOWN, virtualKey, down);
    PostMessageW(target, WM_KEYUP, virtualKey, up);
    // The key's WM_CHAR is posted while its WM_KEYDOWN is handled, behind
    // the first sync message: the second one waits for the character too.
    sync();
    sync();
}

std::vector<HWND> Ui::windows(const std::wstring& caption) const
{
    std::vector<HWND> matching;
    for (HWND hwnd : visibleWindows(thread_))
        if (windowText(hwnd) == caption)
            matching.push_back(hwnd);
    return matching;
}

HWND Ui::waitForWindow(const std::wstring& caption, const wchar_t* windowClass, DWORD timeoutMs) const
{
    HWND found = nullptr;
    waitUntil(
        [&] {
        for (HWND hwnd : windows(caption))
            if (className(hwnd) == windowClass)
                found = hwnd;
        return found != nullptr;
        },
        timeoutMs);
    return found;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. It
// runs on the calling thread.
bool Ui::waitUntil(const std::function<bool()>& condition, DWORD timeoutMs) const
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(10);
    }
    return true;
}

// Must run on the thread that later calls run(): the sync window belongs to its creating thread,
// and only that thread's loop can answer it. A second App in the process finds the class already
// registered and uses that registration.
App::App()
    : platform(createPlatform(gArgc, gArgv, kApp.title)), about(*platform, kApp),
      form1(*platform, [this] { about.Show(); })
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = syncProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZqTestSync";
    RegisterClassW(&windowClass);
    // Auto-reset, so each successful wait in sync() consumes its signal.
    syncEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    syncWindow_ = CreateWindowExW(0, L"ZqTestSync", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(syncWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(syncEvent_));
}

App::~App()
{
    DestroyWindow(syncWindow_);
    CloseHandle(syncEvent_);
}

// Call on the interface thread, whose id is taken here. After drive returns, up to 200 rounds of
// 50 ms waits, about 10 seconds, post WM_CLOSE to whatever is visible, stopping early once the
// loop has ended.
int App::run(const std::function<void(Ui&)>& drive)
{
    const DWORD uiThread = GetCurrentThreadId();
    // Manual-reset, so loopHasEnded() and the closing rounds can both test it without using up the
    // signal.
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread user([&] {
        Ui ui(uiThread, syncWindow_, syncEvent_, finished);
        drive(ui);
        // Whatever is still open, modal windows included, is closed the way
        // a user would: each close request may bring up the next window.
        for (int round = 0; round < 200 && WaitForSingleObject(finished, 50) == WAIT_TIMEOUT; ++round)
            for (HWND hwnd : visibleWindows(uiThread))
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    const int status = platform->run();
    // Signalled before the join so the closing rounds stop. The handle is closed after the join
    // because the thread still waits on it, and the thread also borrows this function's locals by
    // reference.
    SetEvent(finished);
    user.join();
    CloseHandle(finished);
    return status;
}

// The extra character leaves room for the terminator, and the resize trims to what was copied:
// "OK" gets a buffer of 3 and ends with length 2. For a window of another thread in this process,
// that thread must be handling messages or the call blocks.
std::wstring windowText(HWND hwnd)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT childRect(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    // A null source window means screen coordinates. The RECT is passed as its two corner points,
    // hence the count of 2.
    MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

SIZE clientSize(HWND hwnd)
{
    RECT rect{};
    GetClientRect(hwnd, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// size stays untouched when the bitmap is null or cannot be described, but is already set if
// reading the rows fails.
std::vector<DWORD> pixelsOf(HBITMAP bitmap, SIZE& size)
{
    BITMAP header{};
    if (!bitmap || !GetObjectW(bitmap, sizeof header, &header))
        return {};
    size = {header.bmWidth, header.bmHeight};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = header.bmWidth;
    // A negative height asks for top-down rows. At 32 bits there is no row padding, so in a 3 by 2
    // bitmap the pixel at x 1, y 1 is element 1 * 3 + 1 = 4.
    info.bmiHeader.biHeight = -header.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<std::size_t>(header.bmWidth) * header.bmHeight);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, header.bmHeight, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return rows == header.bmHeight ? pixels : std::vector<DWORD>{};
}

HWND child(HWND parent, const wchar_t* windowClass, const wchar_t* caption)
{
    return FindWindowExW(parent, nullptr, windowClass, caption);
}

bool answerMessageBox(const Ui& ui, const std::wstring& title, SeenMessage& seen)
{
    HWND box = ui.waitForWindow(title);
    if (!box)
        return false;
    seen.title = title;
    seen.text = windowText(GetDlgItem(box, 0xFFFF));
    const auto shown = [box](int id) {
        HWND item = GetDlgItem(box, id);
        return item && IsWindowVisible(item);
    };
    seen.okOnly = shown(IDOK) && !shown(IDCANCEL) && !shown(IDYES) && !shown(IDNO) && !shown(IDABORT) && !shown(IDRETRY)
                  && !shown(IDIGNORE);
    // WINE: the icon control is there and visible, only empty.
    seen.noIcon = true;
    for (HWND item = GetWindow(box, GW_CHILD); item; item = GetWindow(item, GW_HWNDNEXT))
        if (className(item) == L"Static" && SendMessageW(item, STM_GETICON, 0, 0))
            seen.noIcon = false;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return ui.waitUntil([box] { return !IsWindow(box); });
}

// Also returns false when the dialog is still open after the wait, for example because the name
// was not accepted.
bool answerSaveDialog(const Ui& ui, const std::wstring& name)
{
    HWND dialog = ui.waitForWindow(L"FILE NAME MUST BE THE SAME AS THE MAP NAME");
    if (!dialog)
        return false;
    if (name.empty()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    } else {
        // The name box of the Explorer-style dialog: cmb13, or edt1 in older ones.
        HWND nameBox = GetDlgItem(dialog, 0x47c);
        if (!nameBox)
            nameBox = GetDlgItem(dialog, 0x480);
        // Setting the text completes before the call returns, so the name is in place when the
        // posted IDOK is handled.
        SetWindowTextW(nameBox, name.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    return ui.waitUntil([dialog] { return !IsWindow(dialog); });
}

TempFolder::TempFolder()
{
    static int counter = 0;
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    path_ = std::wstring(base) + L"zq-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder()
{
    for (const std::wstring& name : names()) {
        const std::wstring path = file(name);
        // DeleteFileW refuses read-only files, so the attribute is cleared first. It also fails on
        // a folder, which then goes to RemoveDirectoryW; that removes empty folders only.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path.c_str()))
            RemoveDirectoryW(path.c_str());
    }
    RemoveDirectoryW(path_.c_str());
}

std::vector<std::wstring> TempFolder::names() const
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// For example, /build/app.exe becomes Z:\build\app.exe; a path that does not begin with a slash
// only has its slashes turned.
std::wstring programPath()
{
    std::wstring path = ZQ_PROGRAM_PATH;
    if (!path.empty() && path.front() == L'/')
        path = L"Z:" + path; // Wine's drive for the Unix root
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// A null process handle means nothing was started. The zero-length wait merely asks whether the
// process still runs; closing the handles alone would not end it.
Process::~Process()
{
    if (info.hProcess) {
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info.hProcess, 99);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
}

// Start at most one program per object, since a second call would overwrite handles that the
// destructor has to close.
bool Process::start(const std::wstring& path)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Quoted so that a path with spaces stays one argument, and held in a local string because
    // CreateProcessW may write to the command line.
    std::wstring commandLine = L"\"" + path + L"\"";
    return CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info);
}

namespace {

struct Search {
    DWORD process;
    std::wstring caption;
    HWND found = nullptr;
};

// Returning FALSE ends the enumeration at the first match. The process id is compared first, so
// captions of other processes' windows are not read.
BOOL CALLBACK matchWindow(HWND hwnd, LPARAM lParam)
{
    auto& search = *reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == search.process && IsWindowVisible(hwnd) && windowText(hwnd) == search.caption) {
        search.found = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND waitForWindowOf(DWORD process, const std::wstring& caption)
{
    Search search{process, caption};
    for (int i = 0; i < 1000 && !search.found; ++i) {
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(10);
    }
    return search.found;
}

// A file that cannot be opened gives the marker text, which keeps it distinct from an empty file,
// whose result is an empty string. The full sharing flags allow reading while another program has
// the file open for writing.
std::string readFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Windows allocates the text and stores its address in buffer, hence the cast and the LocalFree.
// Inserts such as %1 stay as they are because no arguments are given. Trailing line ends and
// spaces are cut, while the final full stop stays.
std::wstring systemWords(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring words(buffer, length);
    LocalFree(buffer);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' '))
        words.pop_back();
    return words;
}

std::wstring systemClause(DWORD error)
{
    std::wstring words = systemWords(error);
    while (!words.empty() && words.back() == L'.')
        words.pop_back();
    return words;
}

std::string unixPath(const std::wstring& path)
{
    using Convert = char*(__cdecl*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string unixQuoted(const std::wstring& path)
{
    std::string quoted = "'";
    quoted += unixPath(path);
    quoted += '\'';
    return quoted;
}

// WINE: starts a Unix program, but its handle tells nothing of its end, so
// the output file appears only once the command is done.
std::string unixShell(const std::string& command)
{
    static TempFolder outputs;
    static int counter = 0;
    const std::wstring output = outputs.file(L"out" + std::to_wstring(++counter));
    const std::string out = unixPath(output);
    const std::string line = "/bin/sh -c \"{ " + command + "; } >'" + out + ".part' 2>&1; mv '" + out + ".part' '" + out
                             + "'\"";
    std::wstring wideLine(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"Z:\\bin\\sh", wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return "<not started>";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    for (int i = 0; i < 200 && GetFileAttributesW(output.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
    std::string printed = readFile(output);
    DeleteFileW(output.c_str());
    while (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    return printed;
}

} // namespace zq::win32::testing
