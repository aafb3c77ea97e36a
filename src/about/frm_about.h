#pragma once

#include "app/identity.h"
#include "platform/platform.h"

#include <cstdint>

namespace zq {

extern const FormRecord kFrmAbout;

// The About box: what the program is, and the way to System Information.
// One instance; its window is created when shown and destroyed when closed.
class frmAbout final : private WindowEvents {
public:
    // The controls the program names.
    struct Control {
        static const ControlOf<frmAbout> cmdOK, cmdSysInfo, lblTitle, lblVersion;
    };

    frmAbout(Platform& platform, const AppIdentity& identity);
    ~frmAbout() override;
    frmAbout(const frmAbout&) = delete;
    frmAbout& operator=(const frmAbout&) = delete;

    // Creates the window, or brings the open one to the front.
    void Show();
    bool isOpen() const { return static_cast<bool>(window_); }

    void StartSysInfo();
    // Reads one registry value as text. False, with KeyVal empty, when the key
    // or the value is missing or the value needs more than 1024 bytes.
    bool GetKeyValue(std::uint32_t KeyRoot, const Text& KeyName, const Text& SubKeyRef, Text& KeyVal);

private:
    struct ClickBinding {
        ControlOf<frmAbout> control;
        void (frmAbout::*handler)();
    };
    static const ClickBinding kClickHandlers[];

    void onClick(ControlName control) override;
    void onDestroyed() override { window_.reset(); }

    void Form_Load();
    void cmdOK_Click() { window_.close(); }
    void cmdSysInfo_Click() { StartSysInfo(); }
    bool toExactAnsi(const Text& text, std::string& out) const;

    Platform& platform_;
    const AppIdentity& identity_;
    WindowOf<frmAbout> window_;
};

} // namespace zq
