#pragma once

// A platform that records what the core asks of it and answers from scripted
// values, for testing the forms' logic without a toolkit.

#include "memory_file_system.h"
#include "platform/platform.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zq::testing {

class FakePlatform;

// Hands a text out in pieces of a fixed size, as a toolkit's text box may.
class PiecesReader final : public TextReader {
public:
    PiecesReader(std::u16string_view text, std::size_t units) : text_(text), units_(units) {}
    bool next(std::u16string_view& piece) override;

private:
    std::u16string_view text_;
    std::size_t units_;
};

class FakeWindow final : public Window {
public:
    FakeWindow(FakePlatform& platform, const FormRecord& form, WindowEvents& events);

    void show() override { ++showCount; }
    void setCaption(const Text& text) override { caption = text; }
    void setControlText(ControlName control, const Text& text) override;
    // The text in pieces of readPieceUnits units, as a toolkit may hand it out.
    std::unique_ptr<TextReader> readText(ControlName control) const override;
    std::size_t readPieceUnits = 7;
    void close() override;
    void afterFirstFrame(std::function<void()> call) override { afterFrame.push_back(std::move(call)); }
    std::vector<std::function<void()>> afterFrame;

    // What a user does.
    void click(ControlName control) { events.onClick(known(control)); }
    void type(ControlName control, const Text& text) { texts[std::string(known(control).view())] = text; }

    // The name, if the form has such a control; std::invalid_argument if
    // not, as a real window would silently do nothing with it.
    ControlName known(ControlName control) const;

    FakePlatform& platform;
    const FormRecord& form;
    WindowEvents& events;
    Text caption;
    std::map<std::string, Text, std::less<>> texts;
    int showCount = 0;
    bool destroyed = false;
};

struct ShownMessage {
    Text text;
    Text title; // the application title when none was given
};

struct RegistryValue {
    std::uint32_t type = kRegSz;
    std::string data;
};

class FakePlatform final : public Platform {
public:
    static constexpr std::u16string_view kAppTitle = u"Test Title";

    Window* createWindow(const FormRecord& form, WindowEvents& events, Text& reason) override;
    void messageBox(const Text& text, const std::optional<Text>& title) override;
    // Runs while a message box is shown, before it is answered.
    std::function<void()> whileMessageShown;
    SaveDialogResult saveFileDialog(const SaveDialogPresets& presets, Window& owner) override;
    // Latin-1: a character above U+00FF, a surrogate pair or a lone surrogate
    // is one "?".
    bool toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const override;
    Text fromAnsi(std::string_view bytes) const override;
    OpenResult openOutputFile(const Text& path) override;
    save::FileSystem& fileSystem() override { return disk; }
    // Draws every window shown so far: the calls waiting for it run.
    void drawFrames();
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegistryKey& key) override;
    long queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                    std::uint32_t& size) override;
    long closeKey(RegistryKey key) override;
    bool fileExists(const Text& path) const override { return existingFiles.count(path) != 0; }
    StartResult startProgram(const Text& path) override;
    int run() override { return 0; }
    void beginBusy() override;
    void endBusy() override;

    // Windows created, in order; destroyed ones stay with destroyed set.
    std::vector<std::unique_ptr<FakeWindow>> windows;
    FakeWindow* window(std::string_view formName);

    std::vector<ShownMessage> messages;

    // Each dialog shown takes the next answer; with none left it is cancelled.
    std::deque<SaveDialogResult> dialogAnswers;
    std::vector<SaveDialogPresets> dialogsShown;

    // Files on "disk", as bytes. A write lands only at commit.
    std::map<Text, std::string> files;
    std::optional<Text> windowFailure;     // createWindow fails with this reason
    std::optional<Text> openFailure;       // openOutputFile fails with this reason
    std::optional<std::size_t> diskSpace;  // writes fail once this many bytes are written
    std::optional<Text> commitFailure;     // commit fails with this reason
    Text commitWarning;                    // commit succeeds, with this warning
    std::optional<Text> conversionFailure; // toAnsi fails with this reason
    std::vector<std::size_t> writeSizes;   // bytes in each write call
    int uncommittedFiles = 0;              // output files alive and not committed

    // What a save left for a later start to find.
    MemoryFileSystem disk;

    // Registry: keys by path; values by (key path, value name).
    std::set<std::string> registryKeys;
    std::map<std::pair<std::string, std::string>, RegistryValue> registryValues;
    std::vector<std::pair<std::string, std::string>> valuesQueried;
    std::vector<std::uint32_t> accessMasksAsked;
    int openKeys = 0;

    // The calls that make up a save, in order: "dialog", "read" (a text
    // reader made), "open", "write", "commit", "message", and "busy" and
    // "idle" where the busy pointer begins and ends.
    std::vector<std::string> calls;
    int busyDepth = 0;

    std::set<Text> existingFiles;
    std::set<Text> failingPrograms;
    std::vector<Text> programsStarted;

private:
    std::map<RegistryKey, std::string> openedKeys_;
    RegistryKey nextKey_ = 100;
};

Text u16(std::string_view ascii);

} // namespace zq::testing
