// Built three times: as it is, which must compile; with ZQ_MISSPELT_CONTROL,
// which must not, as a control name the form does not have is a compile
// error; and with ZQ_FOREIGN_CONTROL, which must not either, as one form's
// window takes no other form's control names.
#include "platform/platform.h"

namespace {

struct MainForm;
struct OtherForm;

constexpr zq::ControlRecord kControls[] = {
    {.name = "Command5", .kind = zq::ControlKind::PushButton},
    {.name = "Text1", .kind = zq::ControlKind::TextBox},
};
constexpr zq::ControlRecord kOtherControls[] = {
    {.name = "lblTitle", .kind = zq::ControlKind::Label},
};

[[maybe_unused]] constexpr zq::ControlOf<MainForm> kText1{kControls, "Text1"};
[[maybe_unused]] constexpr zq::ControlOf<OtherForm> kTitle{kOtherControls, "lblTitle"};
#ifdef ZQ_MISSPELT_CONTROL
[[maybe_unused]] constexpr zq::ControlOf<MainForm> kMisspelt{kControls, "Txt1"};
#endif

[[maybe_unused]] void nameTheText(zq::WindowOf<MainForm>& window)
{
    window.setControlText(kText1, u"text");
#ifdef ZQ_FOREIGN_CONTROL
    window.setControlText(kTitle, u"title");
#endif
}

} // namespace
