#pragma once

#include "platform/platform.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QAbstractButton;
class QPlainTextEdit;

namespace zq::qt {

QColor resolveColor(const Color& color);
QFont resolveFont(const Font& font);
// Called by a top-level widget about to be hidden: on Wayland under Qt
// before 6.4.3 it stops painting and waits for the compositor's answer to
// its last frame. Whether it stopped the painting.
bool awaitLastFrame(QWidget* widget);

// A form realised as a top-level widget; each control is a child widget whose
// objectName is the control's name.
class FormWindow final : public QWidget, public Window {
    Q_OBJECT

public:
    FormWindow(const FormRecord& form, WindowEvents& events);
    ~FormWindow() override;

    void show() override;
    void setCaption(const Text& caption) override;
    void setControlText(ControlName control, const Text& text) override;
    std::unique_ptr<TextReader> readText(ControlName control) const override;
    void close() override;
    void afterFirstFrame(std::function<void()> call) override { afterFirstFrame_ = std::move(call); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* createControl(const ControlRecord& record);
    QWidget* control(std::string_view name) const;
    QWindow* mainWindow();
    QMargins expectedFrameMargins() const;
    // Centres the window's frame, of these margins, in workArea_.
    void centre(const QMargins& margins);
    void notifyDestroyed();

    const FormRecord& form_;
    WindowEvents& events_;
    std::map<std::string, QWidget*, std::less<>> controls_;
    QAbstractButton* defaultButton_ = nullptr;
    QAbstractButton* cancelButton_ = nullptr;
    bool shown_ = false;
    QRect workArea_;          // of the screen the window opened on
    QMargins assumedMargins_; // of the frame it was centred by
    bool centring_ = false;   // until the window manager has framed it
    bool destroyedNotified_ = false;
    std::function<void()> afterFirstFrame_;
    bool firstFrameDrawn_ = false;
};

} // namespace zq::qt
