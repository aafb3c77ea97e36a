#pragma once

#include "platform/platform.h"
#include "win32_file_system.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace zq::win32 {

class Win32Window;

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(std::u16string_view applicationTitle);
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    Window* createWindow(const FormRecord& form, WindowEvents& events, Text& reason) override;
    void messageBox(const Text& text, const std::optional<Text>& title) override;
    SaveDialogResult saveFileDialog(const SaveDialogPresets& presets, Window& owner) override;
    bool toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const override;
    Text fromAnsi(std::string_view bytes) const override;
    OpenResult openOutputFile(const Text& path) override;
    save::FileSystem& fileSystem() override { return files_; }
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegistryKey& key) override;
    long queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                    std::uint32_t& size) override;
    long closeKey(RegistryKey key) override;
    bool fileExists(const Text& path) const override;
    StartResult startProgram(const Text& path) override;
    int run() override;
    void beginBusy() override;
    void endBusy() override;

    // Called by a window as its last act.
    void windowDestroyed();
    // Whether the windows show the busy pointer.
    bool busy() const { return busyDepth_ > 0; }

private:
    bool isDialogMessage(MSG& msg);
    void forgetDestroyedWindows();

    std::wstring title_;
    // Owner of the windows that have no task-bar button; never shown.
    HWND hiddenOwner_ = nullptr;
    std::vector<std::unique_ptr<Win32Window>> windows_;
    int openWindows_ = 0;
    bool running_ = false;
    int busyDepth_ = 0;
    HCURSOR cursorBeforeBusy_ = nullptr;
    Win32FileSystem files_;
};

} // namespace zq::win32
