#include "about/frm_about.h"

#include "platform/registry.h"

#include <string>

namespace zq {

namespace {

constexpr Font kSansSerif{u"MS Sans Serif", 8.25};
constexpr Font kChickenScratch12{u"ChickenScratch AOE", 12};
constexpr Color kBlack = Color::rgb(0, 0, 0);
constexpr Color kButtonFace = Color::fromSystem(SystemColor::ButtonFace);

// The rows are packed as they read best, which clang-format cannot keep.
// clang-format off
constexpr ControlRecord kControls[] = {
    {.name = "picIcon", .kind = ControlKind::PictureBox, .rect = {240, 240, 540, 540}, .tabIndex = 1,
     .accessibleName = u"Zendrik's ZQ File Creator icon", .picture = Picture::ProgramIcon, .sunkenBorder = true,
     .sizeToPicture = true},
    {.name = "cmdOK", .kind = ControlKind::PushButton, .rect = {4245, 2625, 1260, 345}, .tabIndex = 0,
     .text = u"OK", .font = kSansSerif, .isDefault = true, .isCancel = true},
    {.name = "cmdSysInfo", .kind = ControlKind::PushButton, .rect = {4260, 3075, 1245, 345}, .tabIndex = 2,
     .text = u"&System Info...", .font = kSansSerif},
    // Line1: a grey line over a white one, one etched separator.
    {.name = "Line1(1)", .kind = ControlKind::Line, .line = {90, 2445, 5654, 2445},
     .foreColor = Color::rgb(128, 128, 128), .lineWidthPixels = 1},
    {.name = "lblDescription", .kind = ControlKind::Label, .rect = {1050, 1125, 3885, 1170}, .tabIndex = 3,
     .text = u"Creates a .zq file which Morvane turns in to a \"communications Module\" "
             u"for in game communication with the Talvor Complex",
     .font = Font{u"Comic Sans MS", 9.75}, .foreColor = kBlack, .backColor = kButtonFace, .wordWrap = true},
    {.name = "lblTitle", .kind = ControlKind::Label, .rect = {1050, 240, 3885, 480}, .tabIndex = 5,
     .font = kChickenScratch12, .foreColor = kBlack, .backColor = kButtonFace, .wordWrap = true},
    {.name = "Line1(0)", .kind = ControlKind::Line, .line = {105, 2460, 5654, 2460},
     .foreColor = Color::rgb(255, 255, 255), .lineWidthPixels = 2},
    {.name = "lblVersion", .kind = ControlKind::Label, .rect = {1050, 780, 3885, 225}, .tabIndex = 6,
     .font = kChickenScratch12, .backColor = kButtonFace},
    {.name = "lblDisclaimer", .kind = ControlKind::Label, .rect = {255, 2625, 3870, 825}, .tabIndex = 4,
     .text = u"Warning: ... NOT FOR PUBLIC CONSUMPTION", .font = kChickenScratch12, .foreColor = kBlack,
     .backColor = kButtonFace, .wordWrap = true},
};
// clang-format on

constexpr std::u16string_view kUnavailable = u"System Information Is Unavailable At This Time";

Text widened(std::string_view ascii)
{
    return Text(ascii.begin(), ascii.end());
}

Text decimal(unsigned long long number)
{
    return widened(std::to_string(number));
}

} // namespace

const FormRecord kFrmAbout{
    .name = "frmAbout",
    .clientWidth = 5730,
    .clientHeight = 3555,
    .border = Border::FixedDialog,
    .taskBarButton = false,
    .backColor = kButtonFace,
    .font = Font{u"ChickenScratch AOE", 9.75},
    .programIcon = true,
    .controls = kControls,
};

const ControlOf<frmAbout> frmAbout::Control::cmdOK{kControls, "cmdOK"};
const ControlOf<frmAbout> frmAbout::Control::cmdSysInfo{kControls, "cmdSysInfo"};
const ControlOf<frmAbout> frmAbout::Control::lblTitle{kControls, "lblTitle"};
const ControlOf<frmAbout> frmAbout::Control::lblVersion{kControls, "lblVersion"};

const frmAbout::ClickBinding frmAbout::kClickHandlers[] = {
    {Control::cmdOK, &frmAbout::cmdOK_Click},
    {Control::cmdSysInfo, &frmAbout::cmdSysInfo_Click},
};

frmAbout::frmAbout(Platform& platform, const AppIdentity& identity) : platform_(platform), identity_(identity)
{}

frmAbout::~frmAbout()
{
    if (window_)
        window_.close();
}

void frmAbout::Show()
{
    if (!window_) {
        Text reason;
        Window* made = platform_.createWindow(kFrmAbout, *this, reason);
        if (!made) {
            platform_.messageBox(u"The About box could not be opened: " + reason);
            return;
        }
        window_ = WindowOf<frmAbout>(*made);
        Form_Load();
    }
    window_.show();
}

void frmAbout::onClick(ControlName control)
{
    for (const ClickBinding& binding : kClickHandlers)
        if (binding.control == control)
            return (this->*binding.handler)();
}

void frmAbout::Form_Load()
{
    window_.setCaption(u"About " + Text(identity_.title));
    window_.setControlText(Control::lblVersion, u"Version " + decimal(identity_.major) + u"." + decimal(identity_.minor)
                                                    + u"." + decimal(identity_.revision));
    window_.setControlText(Control::lblTitle, Text(identity_.title));
}

void frmAbout::StartSysInfo()
{
    Text SysInfoPath;
    // The first place names the program itself; the second only its folder.
    // Reading the first successfully decides, even when what it names fails.
    if (!GetKeyValue(kHkeyLocalMachine, widened(kSystemInformationKey), widened(kSystemInformationValue), SysInfoPath)) {
        if (GetKeyValue(kHkeyLocalMachine, u"SOFTWARE\\Microsoft\\Shared Tools Location", u"MSINFO", SysInfoPath)
            && !SysInfoPath.empty() && platform_.fileExists(SysInfoPath + u"\\MSINFO32.EXE")) {
            SysInfoPath += u"\\MSINFO32.EXE";
        } else {
            SysInfoPath.clear();
        }
    }

    if (SysInfoPath.empty() || !platform_.startProgram(SysInfoPath).started)
        platform_.messageBox(Text(kUnavailable));
}

bool frmAbout::toExactAnsi(const Text& text, std::string& out) const
{
    std::size_t replaced = 0;
    Text reason;
    return platform_.toAnsi(text, out, replaced, reason) && replaced == 0;
}

bool frmAbout::GetKeyValue(std::uint32_t KeyRoot, const Text& KeyName, const Text& SubKeyRef, Text& KeyVal)
{
    // A name the code page cannot hold exactly would name another key.
    std::string keyName;
    std::string valueName;
    RegistryKey key = 0;
    if (!toExactAnsi(KeyName, keyName) || !toExactAnsi(SubKeyRef, valueName)
        || platform_.openKey(KeyRoot, keyName, 0, kKeyRead, key) != kErrorSuccess) {
        KeyVal.clear();
        return false;
    }

    unsigned char buffer[1024] = {};
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = 0;
    const long queried = platform_.queryValue(key, valueName, type, buffer, size);
    platform_.closeKey(key);
    if (queried != kErrorSuccess || size > sizeof buffer) {
        KeyVal.clear();
        return false;
    }

    std::string_view data(reinterpret_cast<const char*>(buffer), size);
    if (type == kRegSz) {
        // A string may be stored with or without its terminating NUL.
        if (!data.empty() && data.back() == '\0')
            data.remove_suffix(1);
        KeyVal = platform_.fromAnsi(data);
    } else if (type == kRegDword && size == 4) {
        const std::uint32_t number = std::uint32_t{buffer[0]} | std::uint32_t{buffer[1]} << 8
                                     | std::uint32_t{buffer[2]} << 16 | std::uint32_t{buffer[3]} << 24;
        KeyVal = decimal(number);
    } else {
        // Read, but nothing the program can use as text.
        KeyVal.clear();
    }
    return true;
}

} // namespace zq
