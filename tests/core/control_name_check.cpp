// Built twice: as it is, which must compile, and with ZQ_MISSPELT_CONTROL,
// which must not: a control name the form does not have is a compile error.
#include "platform/forms.h"

namespace {

constexpr zq::ControlRecord kControls[] = {
    {.name = "Command5", .kind = zq::ControlKind::PushButton},
    {.name = "Text1", .kind = zq::ControlKind::TextBox},
};

[[maybe_unused]] constexpr zq::ControlName kText1{kControls, "Text1"};
#ifdef ZQ_MISSPELT_CONTROL
[[maybe_unused]] constexpr zq::ControlName kMisspelt{kControls, "Txt1"};
#endif

} // namespace
