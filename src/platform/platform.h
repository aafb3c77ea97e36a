#pragma once

// What the program needs of the desktop, behind one interface. Each backend
// (qt/, win32/) implements it; the core sees nothing else of the toolkit.
// Nothing here throws: every operation answers with a result.

#include "forms.h"
#include "registry.h"
#include "text.h"

#include <cstdint>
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

// A file being written: the text of one save, for the target that
// openOutputFile chose. Nothing of the target changes before commit();
// destroying it uncommitted removes every trace of the attempt (the new file,
// named or not, and the empty file a dangling link was given).
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // false when not every byte could be written; reason() says why. A file
    // written in place holds the bytes until commit().
    virtual bool write(std::string_view bytes) = 0;
    // Puts the whole text in place of the target's, the way openOutputFile
    // chose: a replace syncs the new file to the disk and then gives it the
    // target's name (a file that did not exist never takes the place of one
    // someone else made meanwhile); a write in place first makes sure of the
    // room, keeps a copy of the old bytes on the disk, then writes, truncates
    // and syncs the file, and removes the copy. false, with reason(): the
    // target is as it was (where the old bytes had to be put back, reason()
    // says they were), or, where even that failed, reason() names where the
    // old text and the new one are kept.
    virtual bool commit() = 0;
    virtual Text reason() const = 0;
    // After a commit that succeeded: empty, or what the user must still hear
    // of a save that is made. "Saved, but the disk did not confirm it": the
    // text is in place, but the system could not confirm that it outlives a
    // power loss (Linux: the folder's sync after a replace, or the file's
    // close; Windows: the file's flush after a write in place), and saving
    // again may. Or: the copy of the old text could not be removed, and
    // where it is.
    virtual Text warning() const { return {}; }
};

struct OpenResult {
    std::unique_ptr<OutputFile> file; // null on failure
    Text reason;
};

struct StartResult {
    bool started = false;
    Text reason;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The window is created hidden; Window::show() shows it.
    virtual Window& createWindow(const FormRecord& form, WindowEvents& events) = 0;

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

    // Opens path for a save; nothing is written yet. The target is the file
    // the path leads to once every symbolic link on the way is followed: a
    // link stays a link, and a dangling one has the file it leads to made.
    // Refused, with the system's reason and nothing written: a folder; a
    // target that is not a regular file (a device, a pipe); a file the user
    // may not write (its rights, a read-only attribute), even where its
    // folder would let a new file take its place; a path whose folder is not
    // there or cannot be reached; a new file where the folder takes none; on
    // Linux also a link that the kernel's guards forbid following
    // (fs.protected_symlinks) and a file that is moved or replaced while it
    // is opened.
    // The file keeps what it was: owner, group, rights, access control list,
    // attributes and every name it has. So an existing file is replaced (a
    // new file in its folder takes its name at commit) only where the new
    // one can be all of that: the file has one name, its folder takes a new
    // file, and its owner, group, rights and attributes carry over. Any
    // other is written in place. A file that does not exist yet is made the
    // way a replace is. Under Wine every existing file is written in place,
    // as Wine's replace keeps none of the Unix file's owner, rights or links.
    virtual OpenResult openOutputFile(const Text& path) = 0;

    // Registry calls in the manner of RegOpenKeyExA, RegQueryValueExA and
    // RegCloseKey. queryValue stores at most size bytes into data and sets size
    // to the byte count stored; a value larger than size gives kErrorMoreData.
    virtual long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options,
                         std::uint32_t access, RegistryKey& key) = 0;
    virtual long queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type,
                            unsigned char* data, std::uint32_t& size) = 0;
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
