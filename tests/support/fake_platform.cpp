#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zq::testing {

Text u16(std::string_view ascii)
{
    return Text(ascii.begin(), ascii.end());
}

FakeWindow::FakeWindow(FakePlatform& owner, const FormRecord& record, WindowEvents& windowEvents)
    : platform(owner), form(record), events(windowEvents), caption(record.caption)
{
    for (const ControlRecord& control : record.controls)
        texts[std::string(control.name)] = Text(control.text);
}

ControlName FakeWindow::known(ControlName control) const
{
    if (!form.control(control))
        throw std::invalid_argument("form " + std::string(form.name) + " has no control " + std::string(control.view()));
    return control;
}

void FakeWindow::setControlText(ControlName controlName, const Text& text)
{
    texts[std::string(known(controlName).view())] = text;
}

bool PiecesReader::next(std::u16string_view& piece)
{
    if (text_.empty())
        return false;
    piece = text_.substr(0, units_);
    text_.remove_prefix(piece.size());
    return true;
}

std::unique_ptr<TextReader> FakeWindow::readText(ControlName controlName) const
{
    platform.calls.push_back("read");
    const auto found = texts.find(known(controlName).view());
    if (found == texts.end())
        return std::make_unique<CopiedTextReader>(Text());
    return std::make_unique<PiecesReader>(found->second, readPieceUnits);
}

void FakeWindow::close()
{
    if (destroyed)
        return;
    destroyed = true;
    events.onDestroyed();
}

namespace {

class FakeOutputFile final : public OutputFile {
public:
    FakeOutputFile(FakePlatform& platform, Text path) : platform_(platform), path_(std::move(path))
    {
        ++platform_.uncommittedFiles;
    }
    ~FakeOutputFile() override
    {
        if (!committed_)
            --platform_.uncommittedFiles;
    }

    bool write(std::string_view bytes) override
    {
        platform_.calls.push_back("write");
        platform_.writeSizes.push_back(bytes.size());
        if (platform_.diskSpace && content_.size() + bytes.size() > *platform_.diskSpace) {
            reason_ = u"No space left on device";
            return false;
        }
        content_.append(bytes);
        return true;
    }

    bool commit() override
    {
        platform_.calls.push_back("commit");
        if (platform_.commitFailure) {
            reason_ = *platform_.commitFailure;
            return false;
        }
        platform_.files[path_] = content_;
        committed_ = true;
        --platform_.uncommittedFiles;
        return true;
    }

    Text reason() const override { return reason_; }
    Text warning() const override { return committed_ ? platform_.commitWarning : Text(); }

private:
    FakePlatform& platform_;
    Text path_;
    std::string content_;
    Text reason_;
    bool committed_ = false;
};

} // namespace

Window* FakePlatform::createWindow(const FormRecord& form, WindowEvents& events, Text& reason)
{
    if (windowFailure) {
        reason = *windowFailure;
        return nullptr;
    }
    windows.push_back(std::make_unique<FakeWindow>(*this, form, events));
    return windows.back().get();
}

void FakePlatform::drawFrames()
{
    for (const auto& window : windows) {
        if (window->destroyed || window->showCount == 0)
            continue;
        auto waiting = std::move(window->afterFrame);
        window->afterFrame.clear();
        for (auto& call : waiting)
            call();
    }
}

FakeWindow* FakePlatform::window(std::string_view formName)
{
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->form.name == formName && !(*it)->destroyed)
            return it->get();
    return nullptr;
}

void FakePlatform::messageBox(const Text& text, const std::optional<Text>& title)
{
    calls.push_back("message");
    messages.push_back({text, title.value_or(Text(kAppTitle))});
    if (whileMessageShown)
        whileMessageShown();
}

SaveDialogResult FakePlatform::saveFileDialog(const SaveDialogPresets& presets, Window&)
{
    calls.push_back("dialog");
    dialogsShown.push_back(presets);
    if (dialogAnswers.empty())
        return {};
    SaveDialogResult answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

bool FakePlatform::toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const
{
    if (conversionFailure) {
        reason = *conversionFailure;
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x100) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
                          && text[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
        out.push_back('?');
        ++replaced;
    }
    return true;
}

Text FakePlatform::fromAnsi(std::string_view bytes) const
{
    Text text;
    for (const char byte : bytes)
        text.push_back(static_cast<unsigned char>(byte));
    return text;
}

OpenResult FakePlatform::openOutputFile(const Text& path)
{
    calls.push_back("open");
    if (openFailure)
        return {nullptr, *openFailure};
    return {std::make_unique<FakeOutputFile>(*this, path), {}};
}

long FakePlatform::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t, std::uint32_t access,
                           RegistryKey& key)
{
    accessMasksAsked.push_back(access);
    if (root != kHkeyLocalMachine || registryKeys.count(subKey) == 0)
        return kErrorFileNotFound;
    key = nextKey_++;
    openedKeys_[key] = subKey;
    ++openKeys;
    return kErrorSuccess;
}

long FakePlatform::queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                              std::uint32_t& size)
{
    const auto opened = openedKeys_.find(key);
    if (opened == openedKeys_.end())
        return 6; // ERROR_INVALID_HANDLE
    valuesQueried.emplace_back(opened->second, valueName);
    const auto found = registryValues.find({opened->second, valueName});
    if (found == registryValues.end())
        return kErrorFileNotFound;
    const RegistryValue& value = found->second;
    if (value.data.size() > size)
        return kErrorMoreData;
    type = value.type;
    std::memcpy(data, value.data.data(), value.data.size());
    size = static_cast<std::uint32_t>(value.data.size());
    return kErrorSuccess;
}

long FakePlatform::closeKey(RegistryKey key)
{
    if (openedKeys_.erase(key) == 0)
        return 6;
    --openKeys;
    return kErrorSuccess;
}

void FakePlatform::beginBusy()
{
    calls.push_back("busy");
    ++busyDepth;
}

void FakePlatform::endBusy()
{
    calls.push_back("idle");
    --busyDepth;
}

StartResult FakePlatform::startProgram(const Text& path)
{
    if (failingPrograms.count(path) != 0)
        return {false, u"No such file or directory"};
    programsStarted.push_back(path);
    return {true, {}};
}

} // namespace zq::testing
