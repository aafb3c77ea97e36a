#pragma once

#include "platform/platform.h"

#include <functional>

namespace zq {

extern const FormRecord kForm1;
extern const SaveDialogPresets kSaveDialog;

// The main window: the module's text and the button that saves it.
class Form1 final : private WindowEvents {
public:
    Form1(Platform& platform, std::function<void()> showAbout);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    void Show();
    bool isOpen() const { return window_ != nullptr; }

private:
    void onClick(std::string_view controlName) override;
    void onDestroyed() override { window_ = nullptr; }

    struct ClickBinding {
        std::string_view control;
        void (Form1::*handler)();
    };
    static const ClickBinding kClickHandlers[];

    void Command5_Click() { SaveCodeFile(); }
    void Command1_Click() { showAbout_(); }
    void SaveCodeFile();

    Platform& platform_;
    std::function<void()> showAbout_;
    Window* window_ = nullptr;
};

} // namespace zq
