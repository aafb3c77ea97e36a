#pragma once

class QWidget;

namespace zq::qt {

// Asks the window manager to give the window no task-bar button. Call before
// the window is first shown; does nothing outside X11.
void keepOffTaskBar(QWidget* window);

} // namespace zq::qt
