#include "about/frm_about.h"
#include "main_window/form1.h"
#include "platform/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zq {
namespace {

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
        if (control.kind == ControlKind::PushButton || control.kind == ControlKind::TextBox) {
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
    for (const ControlName name : {Form1::Control::Command1, Form1::Control::Command5}) {
        const ControlRecord& button = *kForm1.control(name);
        EXPECT_EQ(2 * button.rect.left + button.rect.width, kForm1.clientWidth) << name.view() << " is not centred";
    }
    EXPECT_GE(kForm1.control(Form1::Control::Command9)->rect.top, kForm1.clientHeight);
    EXPECT_EQ(twipsToPixels(kForm1.clientWidth), 261);
    EXPECT_EQ(twipsToPixels(kForm1.clientHeight), 256);
}

std::vector<std::string_view> names(const std::vector<const ControlRecord*>& controls)
{
    std::vector<std::string_view> result;
    for (const ControlRecord* control : controls)
        result.push_back(control->name);
    return result;
}

// The orders both backends realise: creation (and so screen reader) order,
// and the Tab order, whose first control has the focus when the form opens.
TEST(FormOrder, ReadingTabAndCreationOrdersOfBothForms)
{
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(names(readingOrder(kForm1)), (Names{"Picture1", "Text1", "Command5", "Command1", "Command9"}));
    EXPECT_EQ(names(tabOrder(kForm1)), (Names{"Command5", "Command9", "Text1", "Picture1", "Command1"}));
    EXPECT_EQ(names(readingOrder(kFrmAbout)), (Names{"picIcon", "lblTitle", "lblVersion", "lblDescription", "Line1(1)",
                                                     "Line1(0)", "lblDisclaimer", "cmdOK", "cmdSysInfo"}));
    EXPECT_EQ(names(tabOrder(kFrmAbout)), (Names{"cmdOK", "picIcon", "cmdSysInfo"}));
    EXPECT_EQ(names(tabThenReadingOrder(kFrmAbout)), (Names{"cmdOK", "picIcon", "cmdSysInfo", "lblTitle", "lblVersion",
                                                            "lblDescription", "Line1(1)", "Line1(0)", "lblDisclaimer"}));
}

TEST(FormOrder, OnlyControlsWithAPlaceInTheTabOrderTakeTheFocus)
{
    struct Case {
        ControlKind kind;
        int tabIndex;
        bool takes;
    };
    for (const Case& c : {Case{ControlKind::PushButton, 0, true}, Case{ControlKind::TextBox, 3, true},
                          Case{ControlKind::PictureBox, 1, true}, Case{ControlKind::PictureBox, -1, false},
                          Case{ControlKind::PushButton, -1, false}, Case{ControlKind::Label, 2, false},
                          Case{ControlKind::Line, 0, false}}) {
        const ControlRecord control{.kind = c.kind, .tabIndex = c.tabIndex};
        EXPECT_EQ(takesFocus(control), c.takes) << static_cast<int>(c.kind) << " at " << c.tabIndex;
    }
}

// A line lies between its rounded ends, whichever way it is drawn, and is
// never thinner than its width; boxes round each edge alone.
TEST(PixelBox, LinesAndBoxesAtEachDpi)
{
    struct Case {
        ControlRecord control;
        int dpi;
        PixelRect box;
    };
    const auto line = [](int x1, int y1, int x2, int y2, int width) {
        return ControlRecord{.kind = ControlKind::Line, .line = {x1, y1, x2, y2}, .lineWidthPixels = width};
    };
    const Case cases[] = {
        {line(8, 0, 37, 0, 1), 96, {1, 0, 1, 1}}, // ends at 0.53 and 2.47 pixels
        {line(37, 0, 8, 0, 1), 96, {1, 0, 1, 1}}, // drawn right to left
        {line(105, 2460, 5654, 2460, 2), 96, {7, 164, 370, 2}},
        {line(105, 2460, 5654, 2460, 2), 144, {11, 246, 554, 3}},
        {line(90, 2445, 90, 2445, 1), 192, {12, 326, 2, 2}}, // a dot, as thick as the line
        {line(0, 100, 0, 10, 1), 96, {0, 1, 1, 6}},          // drawn upwards
        {ControlRecord{.kind = ControlKind::PushButton, .rect = {1230, 2640, 1455, 495}}, 96, {82, 176, 97, 33}},
        {ControlRecord{.kind = ControlKind::PushButton, .rect = {1230, 2640, 1455, 495}}, 192, {164, 352, 194, 66}},
    };
    for (const Case& c : cases) {
        const PixelRect box = pixelBox(c.control, c.dpi);
        EXPECT_EQ(box, c.box) << "at " << c.dpi << " DPI: " << box.left << "," << box.top << " " << box.width << "x"
                              << box.height;
    }
}

// Boxes that meet in twips meet in pixels, side by side and one above the
// other, wherever the shared edge falls between two pixels: at 96 DPI a 7
// twips box beside another at 7 twips once left a pixel's gap, and at 120
// DPI a 6 twips box at 6 twips overlapped its neighbour.
TEST(PixelBox, BoxesThatMeetInTwipsMeetInPixels)
{
    for (const int dpi : {96, 120, 144, 168, 192, 240}) {
        for (int start = -40; start <= 40; ++start) {
            for (int size = 1; size <= 40; ++size) {
                const ControlRecord first{.kind = ControlKind::Label, .rect = {start, start, size, size}};
                const ControlRecord next{.kind = ControlKind::Label, .rect = {start + size, start + size, 30, 30}};
                const PixelRect a = pixelBox(first, dpi), b = pixelBox(next, dpi);
                ASSERT_EQ(a.left + a.width, b.left) << "at " << dpi << " DPI, from " << start << " twips, " << size;
                ASSERT_EQ(a.top + a.height, b.top) << "at " << dpi << " DPI, from " << start << " twips, " << size;
            }
        }
    }
}

// A screen takes the picture drawn for its DPI or the next up, shown at the
// picture's size for its DPI; beyond 2x the 2x drawing serves.
TEST(Pictures, TheDrawingThatServesAScreenAndTheSizeItIsShownAt)
{
    struct Case {
        int dpi;
        int drawn;
        PixelSize banner;
        PixelSize icon;
    };
    const Case cases[] = {
        {72, 96, {192, 48}, {24, 24}},    {96, 96, {256, 64}, {32, 32}},    {97, 144, {259, 65}, {32, 32}},
        {120, 144, {320, 80}, {40, 40}},  {144, 144, {384, 96}, {48, 48}},  {168, 192, {448, 112}, {56, 56}},
        {192, 192, {512, 128}, {64, 64}}, {288, 192, {768, 192}, {96, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(drawnPictureDpi(c.dpi), c.drawn);
        EXPECT_EQ(pictureSize(Picture::Banner, c.dpi), c.banner);
        EXPECT_EQ(pictureSize(Picture::ProgramIcon, c.dpi), c.icon);
    }
    EXPECT_EQ(pictureSize(Picture::None, 144), PixelSize{});
}

// A picture box that takes its picture's size keeps its place and wraps the
// picture in its border, whatever size its record gives; without a border it
// is the picture's size, and a box that does not take the picture's size
// keeps its own.
TEST(PixelBox, APictureBoxSizedToItsPictureWrapsItInItsBorder)
{
    struct Case {
        const char* what;
        ControlRecord control;
        int dpi;
        int border;
        PixelRect box;
    };
    const ControlRecord icon{.kind = ControlKind::PictureBox,
                             .rect = {240, 240, 600, 600},
                             .picture = Picture::ProgramIcon,
                             .sunkenBorder = true,
                             .sizeToPicture = true};
    ControlRecord borderless = icon;
    borderless.sunkenBorder = false;
    ControlRecord ownSize = icon;
    ownSize.sizeToPicture = false;
    const Case cases[] = {
        {"icon", icon, 96, kSunkenBorderPixels, {16, 16, 36, 36}},
        {"icon at 144 DPI, 3 px border", icon, 144, 3, {24, 24, 54, 54}},
        {"icon at 144 DPI, 2 px border", icon, 144, 2, {24, 24, 52, 52}},
        {"icon at 120 DPI", icon, 120, 2, {20, 20, 44, 44}},
        {"without a border", borderless, 144, 3, {24, 24, 48, 48}},
        {"its own size", ownSize, 96, kSunkenBorderPixels, {16, 16, 40, 40}},
        {"its own size at 120 DPI", ownSize, 120, 2, {20, 20, 50, 50}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixelBox(c.control, c.dpi, c.border), c.box) << c.what;
}

// A window opens with its frame in the middle of the work area of its
// screen, wherever that screen lies among the others and whichever side its
// task bar takes; an odd pixel to spare goes right and down.
TEST(Centring, TheFrameStandsInTheMiddleOfTheWorkArea)
{
    struct Case {
        const char* what;
        PixelRect workArea;
        int width, height;
        PixelRect frame;
    };
    const Case cases[] = {
        {"task bar at the bottom", {0, 0, 1024, 728}, 267, 289, {378, 219, 267, 289}},
        {"task bar at the top", {0, 40, 1024, 728}, 268, 288, {378, 260, 268, 288}},
        {"screen left of the primary", {-1280, 0, 1280, 984}, 400, 300, {-840, 342, 400, 300}},
        {"screen above the primary", {0, -1024, 1280, 984}, 401, 301, {439, -683, 401, 301}},
        {"frame wider than the area", {0, 0, 300, 300}, 303, 100, {-2, 100, 303, 100}},
        {"frame as large as the area", {10, 20, 300, 200}, 300, 200, {10, 20, 300, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centredIn(c.workArea, c.width, c.height), c.frame) << c.what;
}

// Without a colour of its own a label writes, and a line is drawn, in the
// window text colour, over the form's colour; buttons and text boxes keep
// the toolkit's colours. A colour of the control's own always wins.
TEST(Colours, TheDefaultsOfEachKind)
{
    constexpr Color grey = Color::rgb(128, 128, 128);
    constexpr Color windowText = Color::fromSystem(SystemColor::WindowText);
    constexpr Color menuText = Color::fromSystem(SystemColor::MenuText);
    const FormRecord coloured{.backColor = menuText};
    const FormRecord plain{};
    using Colour = std::optional<Color>;
    struct Case {
        ControlKind kind;
        Colour own;
        Colour fore;
        Colour backOnColoured; // on a form with a colour of its own
        Colour backOnPlain;    // on a form in the platform's window colour
    };
    const Case cases[] = {
        {ControlKind::Label, std::nullopt, windowText, menuText, std::nullopt},
        {ControlKind::Label, grey, grey, grey, grey},
        {ControlKind::Line, std::nullopt, windowText, std::nullopt, std::nullopt},
        {ControlKind::Line, grey, grey, grey, grey},
        {ControlKind::PictureBox, std::nullopt, std::nullopt, menuText, std::nullopt},
        {ControlKind::PushButton, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {ControlKind::TextBox, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {ControlKind::TextBox, grey, grey, grey, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ControlRecord control{.kind = c.kind, .foreColor = c.own, .backColor = c.own};
        EXPECT_EQ(foreColorOf(control), c.fore);
        EXPECT_EQ(backColorOf(control, coloured), c.backOnColoured);
        EXPECT_EQ(backColorOf(control, plain), c.backOnPlain);
    }
}

} // namespace
} // namespace zq
