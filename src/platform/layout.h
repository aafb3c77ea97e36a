#pragma once

// How a form's records become a window, the same for every backend: where
// each control lies in pixels at a DPI, the pictures drawn for a screen,
// where a window opens, the colours of a control without its own, and the
// orders of reading and of the Tab key.

#include "forms.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace zq {

constexpr int twipsToPixels(int twips, int dpi = 96)
{
    // Rounded to the nearest pixel, as the form designer does.
    const long long scaled = static_cast<long long>(twips) * dpi;
    const long long denominator = 1440;
    return static_cast<int>((scaled >= 0 ? scaled + denominator / 2 : scaled - denominator / 2) / denominator);
}

// A length in pixels at 96 DPI, at dpi, rounded to the nearest pixel.
constexpr int scaledPixels(int pixelsAt96Dpi, int dpi)
{
    const long long scaled = static_cast<long long>(pixelsAt96Dpi) * dpi;
    return static_cast<int>((scaled >= 0 ? scaled + 48 : scaled - 48) / 96);
}

struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A picture's size on a screen of dpi: the banner is 256 x 64 pixels at 96
// DPI, the program icon 32 x 32.
constexpr PixelSize pictureSize(Picture picture, int dpi = 96)
{
    switch (picture) {
    case Picture::Banner:
        return {scaledPixels(256, dpi), scaledPixels(64, dpi)};
    case Picture::ProgramIcon:
        return {scaledPixels(32, dpi), scaledPixels(32, dpi)};
    case Picture::None:
        break;
    }
    return {};
}

// Each picture is drawn for 96, 144 and 192 DPI (1x, 1.5x and 2x). A screen
// takes the one drawn for its DPI or the next up, shrunk to its size, which
// keeps it sharper than enlarging a smaller one would; beyond 192 DPI the
// largest, enlarged.
constexpr int drawnPictureDpi(int dpi)
{
    return dpi <= 96 ? 96 : dpi <= 144 ? 144 : 192;
}

// The thickness of a sunken border at 96 DPI, on each side, inside the box.
inline constexpr int kSunkenBorderPixels = 2;

// Where a control lies at dpi. Every edge is rounded on its own, so controls
// that meet in twips meet in pixels. A picture box that takes its picture's
// size keeps its place and is as large as the picture at dpi plus, on each
// side, its sunken border, sunkenBorder pixels thick as the toolkit draws it
// at dpi (by default its thickness at 96 DPI). A line's box runs between its rounded ends and is at least the
// line's width thick.
constexpr PixelRect pixelBox(const ControlRecord& control, int dpi = 96, int sunkenBorder = kSunkenBorderPixels)
{
    const auto px = [dpi](int twips) { return twipsToPixels(twips, dpi); };
    if (control.kind != ControlKind::Line) {
        const TwipsRect& r = control.rect;
        const int left = px(r.left);
        const int top = px(r.top);
        if (control.sizeToPicture) {
            const int border = control.sunkenBorder ? sunkenBorder : 0;
            const PixelSize picture = pictureSize(control.picture, dpi);
            return {left, top, picture.width + 2 * border, picture.height + 2 * border};
        }
        return {left, top, px(r.left + r.width) - left, px(r.top + r.height) - top};
    }
    const TwipsLine& l = control.line;
    const int thickness = std::max(1, scaledPixels(control.lineWidthPixels, dpi));
    const int x1 = px(l.x1);
    const int x2 = px(l.x2);
    const int y1 = px(l.y1);
    const int y2 = px(l.y2);
    return {std::min(x1, x2), std::min(y1, y2), std::max(std::max(x1, x2) - std::min(x1, x2), thickness),
            std::max(std::max(y1, y2) - std::min(y1, y2), thickness)};
}

// Where a window's frame of this size stands when it opens centred on a
// screen: in the middle of the screen's work area, which the task bars and
// panels leave free, an odd pixel to spare falling to the right and below.
// A frame larger than the area overhangs it on both sides.
constexpr PixelRect centredIn(const PixelRect& workArea, int frameWidth, int frameHeight)
{
    const auto half = [](int length) { return length >= 0 ? length / 2 : -((1 - length) / 2); };
    return {workArea.left + half(workArea.width - frameWidth), workArea.top + half(workArea.height - frameHeight),
            frameWidth, frameHeight};
}

// The colour a control draws its text or, for a line, itself in: its own,
// else for a label or a line the window text colour of the user's scheme.
// nullopt: the toolkit's own colours for the kind, as buttons and text boxes
// and picture boxes have them.
constexpr std::optional<Color> foreColorOf(const ControlRecord& control)
{
    if (control.foreColor)
        return control.foreColor;
    switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::Line:
        return Color::fromSystem(SystemColor::WindowText);
    case ControlKind::PushButton:
    case ControlKind::TextBox:
    case ControlKind::PictureBox:
        break;
    }
    return std::nullopt;
}

// The colour behind a control: its own, else for a label or a picture box
// the form's, which may itself be the platform's window colour (nullopt).
// nullopt for a button or a text box: the toolkit's own; a line has none.
constexpr std::optional<Color> backColorOf(const ControlRecord& control, const FormRecord& form)
{
    if (control.backColor)
        return control.backColor;
    switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::PictureBox:
        return form.backColor;
    case ControlKind::PushButton:
    case ControlKind::TextBox:
    case ControlKind::Line:
        break;
    }
    return std::nullopt;
}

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

// Buttons and text boxes, and a picture box given a place in the Tab order,
// take the keyboard focus; labels and lines never do.
constexpr bool takesFocus(const ControlRecord& control)
{
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::TextBox:
    case ControlKind::PictureBox:
        return control.tabIndex >= 0;
    case ControlKind::Label:
    case ControlKind::Line:
        return false;
    }
    return false;
}

// The controls in the order a screen reader takes them (see readsBefore).
inline std::vector<const ControlRecord*> readingOrder(const FormRecord& form)
{
    std::vector<const ControlRecord*> order;
    for (const ControlRecord& control : form.controls)
        order.push_back(&control);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return readsBefore(*a, *b); });
    return order;
}

// The controls that take the focus, in the order Tab visits them; the first
// has the focus when the form opens.
inline std::vector<const ControlRecord*> tabOrder(const FormRecord& form)
{
    std::vector<const ControlRecord*> order;
    for (const ControlRecord& control : form.controls)
        if (takesFocus(control))
            order.push_back(&control);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabIndex < b->tabIndex; });
    return order;
}

// The Tab order followed by the other controls in reading order: the order to
// create them in where creation order is both Tab and reading order.
inline std::vector<const ControlRecord*> tabThenReadingOrder(const FormRecord& form)
{
    std::vector<const ControlRecord*> order = tabOrder(form);
    for (const ControlRecord* control : readingOrder(form))
        if (!takesFocus(*control))
            order.push_back(control);
    return order;
}

} // namespace zq
