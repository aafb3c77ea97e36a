#pragma once

#include "platform/platform.h"
#include "qt_file_system.h"

#include <QString>

#include <map>
#include <memory>

class QApplication;

namespace zq::qt {

class StartAhead;

class QtPlatform final : public Platform {
public:
    // Uses the running QApplication if there is one (as in tests), else makes
    // its own.
    QtPlatform(int& argc, char** argv, std::u16string_view applicationTitle);
    ~QtPlatform() override;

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

private:
    std::unique_ptr<QApplication> ownApplication_;
    // Declared after the application: its thread has ended before the
    // application goes.
    std::unique_ptr<StartAhead> startAhead_;
    QString applicationTitle_;
    std::string codeSet_;
    std::map<RegistryKey, QString> openKeys_; // key -> the program it names
    RegistryKey nextKey_ = 1;
    LinuxFileSystem files_; // beneath every save
};

} // namespace zq::qt
