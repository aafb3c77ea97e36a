#pragma once

#include "platform/platform.h"

#include <functional>

namespace zq {

extern const FormRecord kForm1;
extern const SaveDialogPresets kSaveDialog;

// The main window: the module's text and the button that saves it.
class Form1 final : private WindowEvents {
public:
    // The controls the program names.
    struct Control {
        static const ControlOf<Form1> Command1, Command5, Command9, Text1;
    };

    Form1(Platform& platform, std::function<void()> showAbout);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    // false where the window cannot be made, once the user has been told why.
    bool Show();
    bool isOpen() const { return static_cast<bool>(window_); }

private:
    void onClick(ControlName control) override;
    void onDestroyed() override { window_.reset(); }

    struct ClickBinding {
        ControlOf<Form1> control;
        void (Form1::*handler)();
    };
    static const ClickBinding kClickHandlers[];

    void Command5_Click() { SaveCodeFile(); }
    void Command1_Click() { showAbout_(); }
    void SaveCodeFile();
    void TellOfInterruptedSaves();

    Platform& platform_;
    std::function<void()> showAbout_;
    WindowOf<Form1> window_;
};

} // namespace zq
