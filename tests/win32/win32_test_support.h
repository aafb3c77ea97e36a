#pragma once

// Shared by the tests of the real Win32 windows. The platform's message loop
// runs on the test's main thread; a second thread plays the user, sending
// and posting Win32 messages and answering modal windows as they appear.

#include "about/frm_about.h"
#include "app/identity.h"
#include "main_window/form1.h"
#include "platform/platform.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::win32::testing {

// What the user's thread sees of the interface thread.
class Ui {
public:
    Ui(DWORD thread, HWND syncWindow, HANDLE syncEvent, HANDLE loopEnded)
        : thread_(thread), syncWindow_(syncWindow), syncEvent_(syncEvent), loopEnded_(loopEnded)
    {}

    // Whether the interface thread's message loop has returned.
    bool loopHasEnded() const { return WaitForSingleObject(loopEnded_, 0) == WAIT_OBJECT_0; }

    // Returns once every message posted so far has been handled.
    void sync() const;
    HWND focus() const;
    HWND active() const;
    // A key pressed and released at target (the focused control by default),
    // through the message loop as a keyboard would.
    void key(UINT virtualKey, HWND target = nullptr) const;
    // The visible top-level window of the interface thread with this caption
    // and window class, waited for up to timeoutMs.
    HWND waitForWindow(const std::wstring& caption, const wchar_t* windowClass = L"#32770", DWORD timeoutMs = 5000) const;
    std::vector<HWND> windows(const std::wstring& caption) const;
    bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000) const;

private:
    DWORD thread_;
    HWND syncWindow_;
    HANDLE syncEvent_;
    HANDLE loopEnded_;
};

// The program as main() builds it, on the real backend.
struct App {
    App();
    ~App();
    // Runs the event loop until every window has closed, while drive runs on
    // another thread; what drive leaves open is closed afterwards.
    // The loop's exit status.
    int run(const std::function<void(Ui&)>& drive);

    std::unique_ptr<Platform> platform;
    frmAbout about;
    Form1 form1;

private:
    HWND syncWindow_ = nullptr;
    HANDLE syncEvent_ = nullptr;
};

std::wstring windowText(HWND hwnd);
// Client-area coordinates of a child window.
RECT childRect(HWND child);
SIZE clientSize(HWND hwnd);
// The pixels of a bitmap, as 32-bit top-down rows; empty if unreadable.
std::vector<DWORD> pixelsOf(HBITMAP bitmap, SIZE& size);
// The control with this id, or the first child of this class and caption.
HWND child(HWND parent, const wchar_t* windowClass, const wchar_t* caption);

// What a message box said; dismissed with OK.
struct SeenMessage {
    std::wstring title;
    std::wstring text;
    bool okOnly = false;
    bool noIcon = false;
};
bool answerMessageBox(const Ui& ui, const std::wstring& title, SeenMessage& seen);

// Types name into the open save dialog and presses its Save button; an
// empty name cancels it. False when no save dialog appeared.
bool answerSaveDialog(const Ui& ui, const std::wstring& name);

// A fresh folder under the temporary folder, removed with its files.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    std::vector<std::wstring> names() const;

private:
    std::wstring path_;
};

// The built program, as Wine names the path the build machine wrote.
std::wstring programPath();

// A program started by a test, ended if it still runs when this goes.
struct Process {
    PROCESS_INFORMATION info{};
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool start(const std::wstring& path);
};

// The visible top-level window of that process with this caption, waited
// for up to 10 seconds.
HWND waitForWindowOf(DWORD process, const std::wstring& caption);

std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
std::wstring systemWords(DWORD error);
// The system's words as a clause, as a save's reasons give them.
std::wstring systemClause(DWORD error);

// WINE: the Unix name of a Windows path, and that name in single quotes for
// a shell.
std::string unixPath(const std::wstring& path);
std::string unixQuoted(const std::wstring& path);
// Runs a command in the Unix shell that runs Wine; what it printed.
std::string unixShell(const std::string& command);

} // namespace zq::win32::testing
