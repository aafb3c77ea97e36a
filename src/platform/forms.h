#pragma once

// A form is data: a window record and a list of control records, laid out in
// twips. Each backend realises the same records with its own toolkit, by the
// rules of layout.h.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zq {

struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A line runs from (x1, y1) to (x2, y2), in twips.
struct TwipsLine {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

struct Font {
    std::u16string_view face{};
    double points = 0;
    bool bold = false;
};

// Windows' system colour indexes, which the user's colour scheme sets.
enum class SystemColor : int {
    MenuText = 7,
    WindowText = 8,
    ButtonFace = 15,
};

struct Color {
    enum class Source { System, Rgb };
    Source source = Source::Rgb;
    SystemColor system = SystemColor::WindowText;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr Color fromSystem(SystemColor index) { return {Source::System, index, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        return {Source::Rgb, SystemColor::WindowText, r, g, b};
    }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

enum class ControlKind { PushButton, TextBox, PictureBox, Label, Line };

enum class Picture { None, Banner, ProgramIcon };

enum class Border { FixedSingle, FixedDialog };

struct ControlRecord {
    std::string_view name{};
    ControlKind kind = ControlKind::Label;
    TwipsRect rect{};           // unused for a line
    TwipsLine line{};           // only for a line
    int tabIndex = -1;          // place in the Tab order, 0 first; -1 never takes the focus
    std::u16string_view text{}; // "&" marks a button's access key
    std::optional<Font> font{}; // nullopt: the form's font
    std::u16string_view toolTip{};
    std::u16string_view accessibleName{}; // what a screen reader announces; empty: the text
    std::optional<Color> foreColor{};     // nullopt: the kind's default (foreColorOf)
    std::optional<Color> backColor{};     // nullopt: the kind's default (backColorOf)
    Picture picture = Picture::None;
    bool sunkenBorder = false;  // a 2-pixel sunken 3D border inside the rectangle
    bool sizeToPicture = false; // the box takes the picture's size plus its border
    bool wordWrap = false;
    bool isDefault = false; // pressed by Enter when no other button has the focus
    bool isCancel = false;  // pressed by Escape
    int lineWidthPixels = 1;
};

// The name of a control that is on its form: taken from the control's record,
// or checked against the form's records when the program is compiled, so that
// a misspelt name is a compile error rather than a click that does nothing.
class ControlName {
public:
    consteval ControlName(std::span<const ControlRecord> controls, std::string_view name) : name_(name)
    {
        if (std::none_of(controls.begin(), controls.end(), [name](const ControlRecord& c) { return c.name == name; }))
            throw "no control of this name on the form";
    }
    constexpr explicit ControlName(const ControlRecord& control) : name_(control.name) {}

    constexpr std::string_view view() const { return name_; }
    friend constexpr bool operator==(const ControlName&, const ControlName&) = default;

private:
    std::string_view name_;
};

// The name of a control of one form, Form being the form's class: the form's
// window (WindowOf) takes no other form's names, so that naming another
// form's control does not build.
template <class Form>
class ControlOf : public ControlName {
public:
    consteval ControlOf(std::span<const ControlRecord> controls, std::string_view name) : ControlName(controls, name) {}
};

struct FormRecord {
    std::string_view name{};
    std::u16string_view caption{};
    int clientWidth = 0;  // twips
    int clientHeight = 0; // twips
    Border border = Border::FixedSingle;
    bool taskBarButton = true;
    std::optional<Color> backColor{}; // nullopt: the platform's default window colour
    Font font{};                      // for controls without a font of their own
    bool programIcon = true;
    std::span<const ControlRecord> controls{};

    // The record of a control on another form is not here: null.
    const ControlRecord* control(ControlName controlName) const
    {
        for (const ControlRecord& c : controls)
            if (c.name == controlName.view())
                return &c;
        return nullptr;
    }
};

} // namespace zq
