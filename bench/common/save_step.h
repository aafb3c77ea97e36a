#pragma once

#include "main_window/form1.h"
#include "platform/platform.h"

#include <optional>

namespace zq::bench {

// The program's main window on the real platform, saved as a click on Save
// saves it, with the dialog answered at once: what the benchmarks time is the
// program's own SaveCodeFile, less a person choosing the name.
class SavingForm1 final : private Platform {
public:
    explicit SavingForm1(Platform& real) : real_(real), form_(*this, [] {}) { form_.Show(); }

    Window& window() { return *window_; }

    // false, with what the program said, when the save failed.
    bool save(const Text& path, Text& reason)
    {
        path_ = path;
        said_.reset();
        events_->onClick(Form1::Control::Command5);
        if (!said_)
            return true;
        reason = *said_;
        return false;
    }

private:
    Window* createWindow(const FormRecord& form, WindowEvents& events, Text& reason) override
    {
        events_ = &events;
        window_ = real_.createWindow(form, events, reason);
        return window_;
    }
    void messageBox(const Text& text, const std::optional<Text>&) override { said_ = text; }
    SaveDialogResult saveFileDialog(const SaveDialogPresets&, Window&) override
    {
        return {SaveDialogResult::Outcome::Chosen, path_, {}};
    }
    bool toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const override
    {
        return real_.toAnsi(text, out, replaced, reason);
    }
    Text fromAnsi(std::string_view bytes) const override { return real_.fromAnsi(bytes); }
    OpenResult openOutputFile(const Text& path) override { return real_.openOutputFile(path); }
    save::FileSystem& fileSystem() override { return real_.fileSystem(); }
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegistryKey& key) override
    {
        return real_.openKey(root, subKey, options, access, key);
    }
    long queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                    std::uint32_t& size) override
    {
        return real_.queryValue(key, valueName, type, data, size);
    }
    long closeKey(RegistryKey key) override { return real_.closeKey(key); }
    bool fileExists(const Text& path) const override { return real_.fileExists(path); }
    StartResult startProgram(const Text& path) override { return real_.startProgram(path); }
    int run() override { return real_.run(); }

    Platform& real_;
    WindowEvents* events_ = nullptr;
    Window* window_ = nullptr;
    Text path_;
    std::optional<Text> said_;
    Form1 form_; // last: its window closes before the rest goes
};

} // namespace zq::bench
