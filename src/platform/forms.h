#pragma once

// A form is data: a window record and a list of control records, laid out in
// twips. Each backend realises the same records with its own toolkit.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zq {

inline constexpr int kTwipsPerPixelAt96Dpi = 15;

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
};

enum class ControlKind { PushButton, TextBox, PictureBox, Label, Line };

enum class Picture { None, Banner, ProgramIcon };

enum class Border { FixedSingle, FixedDialog };

struct ControlRecord {
    std::string_view name{};
    ControlKind kind = ControlKind::Label;
    TwipsRect rect{};                 // unused for a line
    TwipsLine line{};                 // only for a line
    int tabIndex = -1;              // place in the Tab order, 0 first; -1 never takes the focus
    std::u16string_view text{};     // "&" marks a button's access key
    std::optional<Font> font{};     // nullopt: the form's font
    std::u16string_view toolTip{};
    std::u16string_view accessibleName{}; // what a screen reader announces; empty: the text
    std::optional<Color> foreColor{}; // nullopt: the platform's default for the kind
    std::optional<Color> backColor{};
    Picture picture = Picture::None;
    bool sunkenBorder = false;      // a 2-pixel sunken 3D border inside the rectangle
    bool sizeToPicture = false;     // the box takes the picture's size plus its border
    bool wordWrap = false;
    bool isDefault = false;         // pressed by Enter when no other button has the focus
    bool isCancel = false;          // pressed by Escape
    int lineWidthPixels = 1;
};

// The order a reader takes the controls in: top to bottom, then left to
// right; a line by the top left corner of the box it spans.
constexpr bool readsBefore(const ControlRecord& a, const ControlRecord& b)
{
    const auto topLeft = [](const ControlRecord& c) {
        if (c.kind == ControlKind::Line)
            return std::pair{std::min(c.line.y1, c.line.y2), std::min(c.line.x1, c.line.x2)};
        return std::pair{c.rect.top, c.rect.left};
    };
    return topLeft(a) < topLeft(b);
}

struct FormRecord {
    std::string_view name{};
    std::u16string_view caption{};
    int clientWidth = 0;            // twips
    int clientHeight = 0;           // twips
    Border border = Border::FixedSingle;
    bool taskBarButton = true;
    std::optional<Color> backColor{}; // nullopt: the platform's default window colour
    Font font{};                    // for controls without a font of their own
    bool programIcon = true;
    std::span<const ControlRecord> controls{};

    const ControlRecord* control(std::string_view controlName) const
    {
        for (const ControlRecord& c : controls)
            if (c.name == controlName)
                return &c;
        return nullptr;
    }
};

constexpr int twipsToPixels(int twips, int dpi = 96)
{
    // Rounded to the nearest pixel, as the form designer does.
    const long long scaled = static_cast<long long>(twips) * dpi;
    const long long denominator = 1440;
    return static_cast<int>((scaled >= 0 ? scaled + denominator / 2 : scaled - denominator / 2) / denominator);
}

} // namespace zq
