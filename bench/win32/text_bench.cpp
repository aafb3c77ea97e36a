// The program's large-text figures on Windows, measured in one process with
// the real main window of the Win32 backend, beside the EDIT control's own
// floor:
//   save/ours/N      what a save does once the file name is known, through
//                    the real window's text box and the text output
//   save/textbox/N   GetWindowTextW of the same text from that text box
//   paste/ours/N     the paste key (Ctrl+V) in the real text box, until the
//                    window answers again
//   paste/textbox/N  WM_SETTEXT of the same text to a bare EDIT of the text
//                    box's size, styles and font, until it answers again
// N is the text's length in UTF-16 units. Each repetition times one call;
// filling the box and the clipboard is outside the clock. Ours and the floor
// take turns in each repetition.
//
// Options: --save-sizes=N,... --paste-sizes=N,... --repetitions=R
// --work-dir=DIR (a folder on the disk to save into; the last saved file of
// each size stays there as saved-N.zq) --unix-pid-file=FILE (holds the
// process's own Linux process id, through which Wine gives its peak memory).
// Prints one line per measurement:
//   figure=save/ours units=N rep=I seconds=S [extra_peak_bytes=B] [file_bytes=F]

#include "../common/module_text.h"
#include "../common/save_step.h"
#include "main_window/form1.h"
#include "platform/win32/win32_window.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring gWorkDir;
std::wstring gProcDir; // Z:\proc\PID\ of this process; empty when unknown
constexpr UINT kAnswered = WM_APP + 51;

double now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

bool readFile(const std::wstring& path, std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    content.clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return true;
}

long long fileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A line of the Linux process status of this process, in bytes; -1 when
// unknown. Wine runs the program as one Linux process.
long long statusBytes(const char* field)
{
    std::string status;
    if (gProcDir.empty() || !readFile(gProcDir + L"status", status))
        return -1;
    const std::string prefix = std::string("\n") + field + ":";
    const std::size_t at = status.find(prefix);
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + prefix.size()) * 1024;
}

// As on Linux: the peak resident size starts again from the present one.
bool resetPeak()
{
    if (gProcDir.empty())
        return false;
    HeapCompact(GetProcessHeap(), 0);
    HANDLE file = CreateFileW((gProcDir + L"clear_refs").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, "5", 1, &written, nullptr) && written == 1;
    CloseHandle(file);
    return ok && statusBytes("VmHWM") <= statusBytes("VmRSS");
}

HWND gDialog = nullptr; // the main window, for the dialog manager's keys

void dispatch(MSG& msg)
{
    if (gDialog && IsDialogMessageW(gDialog, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// Returns once a message of ours has come through the queue and then nothing
// is left to do: the queue gives repaints only when it holds nothing else.
void waitUntilAnswering()
{
    PostThreadMessageW(GetCurrentThreadId(), kAnswered, 0, 0);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == kAnswered)
            break;
        dispatch(msg);
    }
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        dispatch(msg);
}

class OurWindow {
public:
    explicit OurWindow(zq::Platform& platform) : form_(platform), window_(form_.window())
    {
        gDialog = hwnd();
        textBox_ = FindWindowExW(hwnd(), nullptr, L"Edit", nullptr);
        waitUntilAnswering();
    }
    ~OurWindow() { gDialog = nullptr; }

    bool save(const zq::Text& path, zq::Text& reason) { return form_.save(path, reason); }
    zq::Window& window() { return window_; }
    HWND hwnd() { return dynamic_cast<zq::win32::Win32Window&>(window_).hwnd(); }
    HWND textBox() const { return textBox_; }

    void hold(const zq::Text& text)
    {
        window_.setControlText(zq::Form1::Control::Text1, text);
        waitUntilAnswering();
    }

private:
    zq::bench::SavingForm1 form_;
    zq::Window& window_;
    HWND textBox_ = nullptr;
};

// An EDIT like the text box, alone in a plain window: no dialog, no subclass.
class BareTextBox {
public:
    explicit BareTextBox(HWND like)
    {
        RECT rect{};
        GetClientRect(like, &rect);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(like, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(like, GWL_EXSTYLE));
        RECT outer{0, 0, rect.right + 8, rect.bottom + 8};
        AdjustWindowRect(&outer, WS_OVERLAPPED | WS_CAPTION, FALSE);
        window_ = CreateWindowExW(0, L"STATIC", L"Bare", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 300, 0,
                                  outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        RECT box{};
        GetWindowRect(like, &box);
        edit_ = CreateWindowExW(exStyle, L"EDIT", L"", style, 0, 0, box.right - box.left, box.bottom - box.top, window_,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(edit_, WM_SETFONT, SendMessageW(like, WM_GETFONT, 0, 0), FALSE);
        SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
        waitUntilAnswering();
    }
    ~BareTextBox() { DestroyWindow(window_); }
    BareTextBox(const BareTextBox&) = delete;
    BareTextBox& operator=(const BareTextBox&) = delete;

    HWND edit() const { return edit_; }

private:
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

void report(const char* figure, std::size_t units, int rep, double seconds, const std::string& extra = {})
{
    std::printf("figure=%s units=%zu rep=%d seconds=%.9f%s\n", figure, units, rep, seconds, extra.c_str());
    std::fflush(stdout);
}

void fail(const char* figure, std::size_t units, const std::string& why)
{
    std::printf("figure=%s units=%zu error=%s\n", figure, units, why.c_str());
    std::fflush(stdout);
}

bool sameAsText(const std::string& bytes, const zq::Text& text)
{
    if (bytes.size() != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) != text[i])
            return false;
    return true;
}

void measureSaves(OurWindow& ours, std::size_t units, int repetitions)
{
    std::fprintf(stderr, "  Windows: filling the text box with %zu units\n", units);
    const zq::Text text = zq::bench::makeModuleText(units, u"\r\n");
    ours.hold(text);
    const long long expectedBytes = static_cast<long long>(zq::bench::savedSize(text));
    const std::wstring path = gWorkDir + L"\\saved-" + widen(std::to_string(units)) + L".zq";
    const zq::Text targetPath(path.begin(), path.end());
    std::vector<wchar_t> read(units + 1);
    for (int rep = 0; rep < repetitions; ++rep) {
        DeleteFileW(path.c_str());
        const bool peakKnown = resetPeak();
        const long long before = statusBytes("VmRSS");
        zq::Text reason;
        const double start = now();
        const bool saved = ours.save(targetPath, reason);
        const double end = now();
        const long long peak = statusBytes("VmHWM");
        if (!saved) {
            fail("save/ours", units, "the save failed");
            return;
        }
        if (fileSize(path) != expectedBytes) {
            fail("save/ours", units, "the saved file has the wrong size");
            return;
        }
        if (rep == 0) {
            std::string bytes;
            if (!readFile(path, bytes) || !sameAsText(bytes, text)) {
                fail("save/ours", units, "the saved file does not hold the text");
                return;
            }
        }
        report("save/ours", units, rep, end - start,
               " extra_peak_bytes=" + std::to_string(peakKnown && peak >= 0 ? peak - before : -1)
                   + " file_bytes=" + std::to_string(expectedBytes));

        const double readStart = now();
        const int got = GetWindowTextW(ours.textBox(), read.data(), static_cast<int>(read.size()));
        const double readEnd = now();
        if (got != static_cast<int>(units)) {
            fail("save/textbox", units, "GetWindowTextW gave a text of another length");
            return;
        }
        report("save/textbox", units, rep, readEnd - readStart, " file_bytes=" + std::to_string(expectedBytes));
    }
}

bool putOnClipboard(HWND owner, const zq::Text& text)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!memory)
        return false;
    auto* units = static_cast<char16_t*>(GlobalLock(memory));
    std::copy(text.begin(), text.end(), units);
    units[text.size()] = u'\0';
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!placed)
        GlobalFree(memory);
    return placed;
}

void measurePastes(OurWindow& ours, std::size_t units, int repetitions)
{
    const zq::Text text = zq::bench::makeModuleText(units, u"\r\n");
    const std::wstring wide(text.begin(), text.end());
    const zq::Text ownText(zq::kForm1.control(zq::Form1::Control::Text1)->text);
    if (!putOnClipboard(ours.hwnd(), text)) {
        fail("paste/ours", units, "the clipboard did not take the text");
        return;
    }
    BareTextBox bare(ours.textBox());
    for (int rep = 0; rep < repetitions; ++rep) {
        std::fprintf(stderr, "  Windows: paste of %zu units, %d of %d\n", units, rep + 1, repetitions);
        ours.hold(ownText);
        SetForegroundWindow(ours.hwnd());
        SetFocus(ours.textBox());
        SendMessageW(ours.textBox(), EM_SETSEL, 0, -1);
        waitUntilAnswering();

        const double start = now();
        SendMessageW(ours.textBox(), WM_CHAR, 0x16, 1); // Ctrl+V
        waitUntilAnswering();
        const double end = now();
        if (GetWindowTextLengthW(ours.textBox()) != static_cast<int>(units)) {
            fail("paste/ours", units, "the paste did not put the whole text into the text box");
            return;
        }
        report("paste/ours", units, rep, end - start);
        ours.hold(ownText);

        SendMessageW(bare.edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        waitUntilAnswering();
        const double setStart = now();
        SendMessageW(bare.edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        waitUntilAnswering();
        const double setEnd = now();
        if (GetWindowTextLengthW(bare.edit()) != static_cast<int>(units)) {
            fail("paste/textbox", units, "WM_SETTEXT did not put the whole text into the EDIT");
            return;
        }
        report("paste/textbox", units, rep, setEnd - setStart);
        SendMessageW(bare.edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    }
}

std::vector<std::size_t> parseSizes(const std::string& list)
{
    std::vector<std::size_t> sizes;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            sizes.push_back(static_cast<std::size_t>(std::stoull(item)));
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> saveSizes, pasteSizes;
    int repetitions = 9;
    std::string pidFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const char* option) {
            const std::string prefix = std::string(option) + "=";
            return arg.rfind(prefix, 0) == 0 ? arg.substr(prefix.size()) : std::string();
        };
        if (!value("--save-sizes").empty())
            saveSizes = parseSizes(value("--save-sizes"));
        else if (!value("--paste-sizes").empty())
            pasteSizes = parseSizes(value("--paste-sizes"));
        else if (!value("--repetitions").empty())
            repetitions = std::stoi(value("--repetitions"));
        else if (!value("--work-dir").empty())
            gWorkDir = widen(value("--work-dir"));
        else if (!value("--unix-pid-file").empty())
            pidFile = value("--unix-pid-file");
        else {
            std::fprintf(stderr, "zq-bench-text-win32: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (gWorkDir.empty()) {
        std::fprintf(stderr, "zq-bench-text-win32: --work-dir=DIR is needed\n");
        return 2;
    }
    std::string pid;
    if (!pidFile.empty() && readFile(widen(pidFile), pid)) {
        pid.erase(std::remove_if(pid.begin(), pid.end(), [](char c) { return c < '0' || c > '9'; }), pid.end());
        if (!pid.empty())
            gProcDir = L"Z:\\proc\\" + widen(pid) + L"\\";
    }

    int platformArgc = 1;
    const std::unique_ptr<zq::Platform> platform = zq::createPlatform(platformArgc, argv, u"ZQ File Creator");
    {
        OurWindow ours(*platform);
        for (const std::size_t units : saveSizes)
            measureSaves(ours, units, repetitions);
        for (const std::size_t units : pasteSizes)
            measurePastes(ours, units, repetitions);
    }
    waitUntilAnswering();
    return 0;
}
