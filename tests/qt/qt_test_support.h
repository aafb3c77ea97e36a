#pragma once

// Shared by the Qt widget tests: finding the realised forms and answering
// modal dialogs the way a person would.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zq::qt::testing {

inline QWidget* topLevel(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    return nullptr;
}

// Makes window the active window at once, as a click on it would, without
// running the event loop: what the tests of focus and of the save dialog's
// name box rely on. Qt 6.5 deprecates this for programs, which should ask
// the window system (QWidget::activateWindow()); Qt's offscreen platform
// answers that only from the event loop, which lets the dialog act first.
inline void makeActive(QWidget* window)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

// Runs action on the next modal window to appear, once the event loop runs.
// Deleting the returned timer calls it off.
inline QTimer* whenModalAppears(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
    return timer;
}

struct SeenMessage {
    QString title;
    QString text;
    bool noIcon = false;
    bool okOnly = false;
};

// Answers the next modal window, which must be a message box, with OK.
inline void dismissNextMessage(SeenMessage& seen)
{
    whenModalAppears([&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            seen.title = QStringLiteral("<not a message box: %1>").arg(modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.noIcon = box->icon() == QMessageBox::NoIcon;
        seen.okOnly = box->standardButtons() == QMessageBox::Ok;
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace zq::qt::testing
