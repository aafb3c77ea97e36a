#include "main_window/form1.h"

#include "main_window/module_text_writer.h"
#include "save/interrupted_save.h"

#include <string>

namespace zq {

namespace {

constexpr Font kWindowFont{u"ChickenScratch AOE", 9.75};
constexpr Color kMenuText = Color::fromSystem(SystemColor::MenuText);

// The rows are packed as they read best, which clang-format cannot keep.
// clang-format off
// In the order the window defines them; tabIndex gives the keyboard order.
constexpr ControlRecord kControls[] = {
    {.name = "Command1", .kind = ControlKind::PushButton, .rect = {1710, 3240, 495, 495}, .tabIndex = 4,
     .text = u"?", .font = Font{u"ChickenScratch AOE", 18, true}},
    {.name = "Picture1", .kind = ControlKind::PictureBox, .rect = {7, 0, 3900, 1000}, .tabIndex = 3,
     .accessibleName = u"Zendrik's ZQ File Creator banner", .backColor = kMenuText, .picture = Picture::Banner,
     .sunkenBorder = true},
    {.name = "Text1", .kind = ControlKind::TextBox, .rect = {7, 1080, 3900, 1455}, .tabIndex = 2,
     .text = u"FILE NAME MUST BE THE SAME AS \r\n"
             u"THE MAP NAME\r\n"
             u"ie c1a0.bsp - c1a0.zq\r\n",
     .font = Font{u"Comic Sans MS", 9.75}, .accessibleName = u"Module text"},
    // Lies below the client area: never seen, and bound to nothing.
    {.name = "Command9", .kind = ControlKind::PushButton, .rect = {1080, 4200, 1455, 495}, .tabIndex = 1,
     .text = u"Open Existing File", .toolTip = u"Duh? Can The Button Be Any More Descriptive?"},
    {.name = "Command5", .kind = ControlKind::PushButton, .rect = {1230, 2640, 1455, 495}, .tabIndex = 0,
     .text = u"Save", .font = Font{u"ChickenScratch AOE", 12},
     .toolTip = u"Save The Below Code Into A FGD File Of Your Choice"},
};
// clang-format on

constexpr std::u16string_view kErrorTitle = u"An Error has Occurred";

// The file format has no way to carry such characters; the user must know
// that the module as saved is not the module as typed.
Text replacedCharactersNotice(const Text& path, std::size_t count)
{
    const std::string number = std::to_string(count);
    return u"Saved \"" + path + u"\", but " + Text(number.begin(), number.end())
           + (count == 1 ? u" character" : u" characters")
           + u" could not be written in the system's code page and became \"?\".";
}

} // namespace

const FormRecord kForm1{
    .name = "Form1",
    .caption = u"Talvor Coms File Creator",
    .clientWidth = 3915,
    .clientHeight = 3840,
    .border = Border::FixedSingle,
    .taskBarButton = true,
    .backColor = kMenuText,
    .font = kWindowFont,
    .programIcon = true,
    .controls = kControls,
};

const SaveDialogPresets kSaveDialog{
    .title = u"FILE NAME MUST BE THE SAME AS THE MAP NAME",
    .defaultExtension = u"zq",
    .filter = u"*.zq",
};

const ControlOf<Form1> Form1::Control::Command1{kControls, "Command1"};
const ControlOf<Form1> Form1::Control::Command5{kControls, "Command5"};
const ControlOf<Form1> Form1::Control::Command9{kControls, "Command9"};
const ControlOf<Form1> Form1::Control::Text1{kControls, "Text1"};

const Form1::ClickBinding Form1::kClickHandlers[] = {
    {Control::Command5, &Form1::Command5_Click},
    {Control::Command1, &Form1::Command1_Click},
};

Form1::Form1(Platform& platform, std::function<void()> showAbout)
    : platform_(platform), showAbout_(std::move(showAbout))
{}

Form1::~Form1()
{
    if (window_)
        window_.close();
}

bool Form1::Show()
{
    if (!window_) {
        Text reason;
        Window* made = platform_.createWindow(kForm1, *this, reason);
        if (!made) {
            platform_.messageBox(u"The main window could not be made: " + reason, Text(kErrorTitle));
            return false;
        }
        window_ = WindowOf<Form1>(*made);
        window_.afterFirstFrame([this] { TellOfInterruptedSaves(); });
    }
    window_.show();
    return true;
}

void Form1::onClick(ControlName control)
{
    for (const ClickBinding& binding : kClickHandlers)
        if (binding.control == control)
            return (this->*binding.handler)();
}

void Form1::SaveCodeFile()
{
    const SaveDialogResult choice = platform_.saveFileDialog(kSaveDialog, window_.window());
    // A dialog that could not be shown yields no name, like a cancelled one.
    if (choice.outcome != SaveDialogResult::Outcome::Chosen || choice.path.empty()) {
        platform_.messageBox(u"No File Selected", Text(kErrorTitle));
        return;
    }

    const WriteResult result = [&] {
        const BusyPointer busy(platform_);
        return writeModuleText(platform_, choice.path, *window_.readText(Control::Text1));
    }();
    if (!result.written) {
        platform_.messageBox(u"Could not save \"" + choice.path + u"\": " + result.reason, Text(kErrorTitle));
        return;
    }
    if (!result.warning.empty())
        platform_.messageBox(u"Saved \"" + choice.path + u"\", but " + result.warning);
    if (result.replaced > 0)
        platform_.messageBox(replacedCharactersNotice(choice.path, result.replaced));
}

// A save that never returned left the file half written: the user hears of
// it, and where the old text is, once, in one message for all of them. A
// record is forgotten only once the message has been read.
void Form1::TellOfInterruptedSaves()
{
    const std::vector<save::InterruptedSave> interrupted = save::findInterruptedSaves(platform_.fileSystem());
    if (interrupted.empty())
        return;
    platform_.messageBox(save::interruptedSavesNotice(interrupted));
    save::forgetInterruptedSaves(platform_.fileSystem(), interrupted);
}

} // namespace zq
