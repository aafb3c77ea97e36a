#include "about/frm_about.h"
#include "main_window/form1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zq {
namespace {

bool takesFocus(ControlKind kind)
{
    return kind == ControlKind::PushButton || kind == ControlKind::TextBox || kind == ControlKind::PictureBox;
}

class FormLayout : public ::testing::TestWithParam<const FormRecord*> {};

TEST_P(FormLayout, NamesAreUniqueAndTabOrderIsContiguous)
{
    const FormRecord& form = *GetParam();
    std::set<std::string_view> names;
    std::vector<int> tabs;
    for (const ControlRecord& control : form.controls) {
        EXPECT_TRUE(names.insert(control.name).second) << "duplicate control " << control.name;
        if (control.tabIndex >= 0)
            tabs.push_back(control.tabIndex);
        if (takesFocus(control.kind)) {
            EXPECT_GE(control.tabIndex, 0) << control.name << " must have a place in the Tab order";
        }
    }
    std::sort(tabs.begin(), tabs.end());
    for (std::size_t i = 0; i < tabs.size(); ++i)
        EXPECT_EQ(tabs[i], static_cast<int>(i)) << "Tab order has a gap or a duplicate";
}

INSTANTIATE_TEST_SUITE_P(Forms, FormLayout, ::testing::Values(&kForm1, &kFrmAbout),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(Form1Layout, ButtonsAreCentredAndOpenExistingFileLiesOutsideTheClientArea)
{
    for (const char* name : {"Command1", "Command5"}) {
        const ControlRecord& button = *kForm1.control(name);
        EXPECT_EQ(2 * button.rect.left + button.rect.width, kForm1.clientWidth) << name << " is not centred";
    }
    EXPECT_GE(kForm1.control("Command9")->rect.top, kForm1.clientHeight);
    EXPECT_EQ(twipsToPixels(kForm1.clientWidth), 261);
    EXPECT_EQ(twipsToPixels(kForm1.clientHeight), 256);
}

TEST(Form1Layout, TheSaveButtonHasTheFocusFirst)
{
    const auto first = std::find_if(kForm1.controls.begin(), kForm1.controls.end(),
                                    [](const ControlRecord& c) { return c.tabIndex == 0; });
    ASSERT_NE(first, kForm1.controls.end());
    EXPECT_EQ(first->name, "Command5");
}

} // namespace
} // namespace zq
