#pragma once

// What the program needs of the desktop, behind one interface. Each backend
// (qt/, win32/) implements it; the core sees nothing else of the toolkit.
// Nothing here throws: every operation answers with a result.

#include "forms.h"
#include "registry.h"
#include "save/save_policy.h"
#include "text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zq {

// What a form hears from its window.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void onClick(ControlName control) = 0;
    // The window is gone (closed by the user or by close()); the Window
    // reference handed out by createWindow is invalid from now on.
    virtual void onDestroyed() = 0;
};

// A realised form. The platform owns it; the form keeps a reference until
// onDestroyed.
class Window {
public:
    virtual ~Window() = default;
    // Shows the window centred on its screen the first time; afterwards brings
    // it to the front and gives it the focus. Never makes a second window.
    virtual void show() = 0;
    virtual void setCaption(const Text& caption) = 0;
    virtual void setControlText(ControlName control, const Text& text) = 0;
    // A control's text, valid while the window is unchanged.
    virtual std::unique_ptr<TextReader> readText(ControlName control) const = 0;
    // Destroys the window; onDestroyed follows (possibly after this returns).
    virtual void close() = 0;
    // Runs call once, from the event loop, after the window has first been
    // drawn (so that a start shows its window before it does anything
    // else); never once the window is closed.
    virtual void afterFirstFrame(std::function<void()> call) = 0;
};

// A form's window as the form sees it: the window's calls that name a
// control take that form's control names only.
template <class Form>
class WindowOf {
public:
    WindowOf() = default;
    explicit WindowOf(Window& window) : window_(&window) {}

    explicit operator bool() const { return window_ != nullptr; }
    // Forgets the window, once it is gone.
    void reset() { window_ = nullptr; }
    Window& window() const { return *window_; }

    void show() { window_->show(); }
    void setCaption(const Text& caption) { window_->setCaption(caption); }
    void setControlText(const ControlOf<Form>& control, const Text& text) { window_->setControlText(control, text); }
    std::unique_ptr<TextReader> readText(const ControlOf<Form>& control) const { return window_->readText(control); }
    void close() { window_->close(); }
    void afterFirstFrame(std::function<void()> call) { window_->afterFirstFrame(std::move(call)); }

private:
    Window* window_ = nullptr;
};

struct SaveDialogPresets {
    std::u16string_view title;
    std::u16string_view defaultExtension; // without the dot; added to a bare name
    std::u16string_view filter;           // a pattern such as "*.zq"
};

struct SaveDialogResult {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    Text path;   // the full path when Chosen
    Text reason; // the system's reason when Failed
};

struct StartResult {
    bool started = false;
    Text reason;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The window is created hidden; Window::show() shows it. Null, with the
    // system's reason, where the system cannot make it; then nothing of it
    // is left, and events never hears of it.
    virtual Window* createWindow(const FormRecord& form, WindowEvents& events, Text& reason) = 0;

    // Modal; OK button only, no icon. Without a title the box bears the
    // application title.
    virtual void messageBox(const Text& text, const std::optional<Text>& title = std::nullopt) = 0;

    // Modal to owner. Never asks before replacing an existing file.
    virtual SaveDialogResult saveFileDialog(const SaveDialogPresets& presets, Window& owner) = 0;

    // Appends text in the system's 8-bit code page. Each character it cannot
    // represent, and each unpaired surrogate, becomes one "?" and adds one to
    // replaced. false, with the system's reason, when the conversion itself
    // fails; out then holds no trustworthy bytes.
    virtual bool toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const = 0;
    virtual Text fromAnsi(std::string_view bytes) const = 0;

    // Opens path for a save (save/save_policy.h); nothing is written yet.
    virtual OpenResult openOutputFile(const Text& path) = 0;
    // The file calls beneath every save, for what a save leaves for a later
    // start to find (save/interrupted_save.h).
    virtual save::FileSystem& fileSystem() = 0;


    // Registry calls in the manner of RegOpenKeyExA, RegQueryValueExA and
    // RegCloseKey. queryValue stores at most size bytes into data and sets size
    // to the byte count stored; a value larger than size gives kErrorMoreData.
    virtual long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                         RegistryKey& key)
        = 0;
    virtual long queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                            std::uint32_t& size)
        = 0;
    virtual long closeKey(RegistryKey key) = 0;

    virtual bool fileExists(const Text& path) const = 0;

    // Starts the program at path directly (no shell, spaces allowed) in its
    // own process with a normal, focused window; does not wait for it.
    virtual StartResult startProgram(const Text& path) = 0;

    // Runs the event loop until the last window has closed; the exit status.
    virtual int run() = 0;

    // From beginBusy() to the matching endBusy() the pointer is the system's
    // busy pointer over every window of the program, for work that holds up
    // the event loop; afterwards it is what it was before. Pairs nest: only
    // the outermost pair changes the pointer. Not for a modal window's life,
    // which takes the pointer of its own. Take them through BusyPointer. The
    // default shows nothing, for a platform without a pointer.
    virtual void beginBusy() {}
    virtual void endBusy() {}
};

// The busy pointer for the life of this object, however its scope is left.
class BusyPointer {
public:
    explicit BusyPointer(Platform& platform) : platform_(platform) { platform_.beginBusy(); }
    ~BusyPointer() { platform_.endBusy(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    Platform& platform_;
};

// Defined by the backend that is linked in. The application title is what an
// untitled message box bears.
std::unique_ptr<Platform> createPlatform(int& argc, char** argv, std::u16string_view applicationTitle);

} // namespace zq
