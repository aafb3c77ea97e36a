#pragma once

// A real platform with a test standing between it and the core: every call
// goes on to the real one, and a test overrides the calls it watches, seeing
// from inside them what the user sees at that moment.

#include "platform/platform.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zq::testing {

class ForwardingOutputFile : public OutputFile {
public:
    explicit ForwardingOutputFile(std::unique_ptr<OutputFile> real) : real_(std::move(real)) {}
    bool write(std::string_view bytes) override { return real_->write(bytes); }
    bool commit() override { return real_->commit(); }
    Text reason() const override { return real_->reason(); }
    Text warning() const override { return real_->warning(); }

private:
    std::unique_ptr<OutputFile> real_;
};

class ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& real) : real_(real) {}

    Window* createWindow(const FormRecord& form, WindowEvents& events, Text& reason) override
    {
        return real_.createWindow(form, events, reason);
    }
    void messageBox(const Text& text, const std::optional<Text>& title) override { real_.messageBox(text, title); }
    SaveDialogResult saveFileDialog(const SaveDialogPresets& presets, Window& owner) override
    {
        return real_.saveFileDialog(presets, owner);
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
    void beginBusy() override { real_.beginBusy(); }
    void endBusy() override { real_.endBusy(); }

private:
    Platform& real_;
};

// Notes what sample() sees at each step of a save: as the save dialog opens
// and once it is answered, at each write, and as each message box opens.
template <typename Seen>
class SaveWatch final : public ForwardingPlatform {
public:
    SaveWatch(Platform& real, std::function<Seen()> sample) : ForwardingPlatform(real), sample_(std::move(sample)) {}

    std::vector<Seen> atDialog;
    std::vector<Seen> atWrites;
    std::vector<Seen> atMessages;
    bool failWrites = false; // every write fails, after it is noted

    SaveDialogResult saveFileDialog(const SaveDialogPresets& presets, Window& owner) override
    {
        atDialog.push_back(sample_());
        SaveDialogResult answer = ForwardingPlatform::saveFileDialog(presets, owner);
        atDialog.push_back(sample_());
        return answer;
    }
    void messageBox(const Text& text, const std::optional<Text>& title) override
    {
        atMessages.push_back(sample_());
        ForwardingPlatform::messageBox(text, title);
    }
    OpenResult openOutputFile(const Text& path) override
    {
        OpenResult opened = ForwardingPlatform::openOutputFile(path);
        if (opened.file)
            opened.file = std::make_unique<File>(*this, std::move(opened.file));
        return opened;
    }

private:
    class File final : public ForwardingOutputFile {
    public:
        File(SaveWatch& watch, std::unique_ptr<OutputFile> real) : ForwardingOutputFile(std::move(real)), watch_(watch)
        {}
        bool write(std::string_view bytes) override
        {
            watch_.atWrites.push_back(watch_.sample_());
            if (watch_.failWrites) {
                failed_ = true;
                return false;
            }
            return ForwardingOutputFile::write(bytes);
        }
        Text reason() const override { return failed_ ? u"the test failed the write" : ForwardingOutputFile::reason(); }

    private:
        SaveWatch& watch_;
        bool failed_ = false;
    };

    std::function<Seen()> sample_;
};

} // namespace zq::testing
