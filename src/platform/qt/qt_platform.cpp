#include "qt_platform.h"

#include "qt_code_page.h"
#include "qt_text.h"
#include "qt_window.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <wayland-client.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <future>
#include <latch>
#include <optional>
#include <system_error>
#include <thread>

namespace zq {

std::unique_ptr<Platform> createPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
{
    return std::make_unique<qt::QtPlatform>(argc, argv, applicationTitle);
}

namespace qt {

namespace {

// Whether the session's Wayland compositor draws its windows' title bars
// (it offers xdg-decoration), asked before Qt connects. Empty when no
// compositor answers.
std::optional<bool> waylandCompositorDecorates()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return std::nullopt;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
            *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    bool decorates = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &decorates);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered)
        return std::nullopt;
    return decorates;
}

// NOTE: where a Wayland compositor draws no title bars (mutter, weston), Qt
// draws its own, with minimise and maximise buttons even on a fixed-size
// window, and weston ends a client whose fixed size does not fill the
// maximised state it asked for, unsaved text and all. Through Xwayland the
// compositor's own title bar keeps to what the window allows: a close box
// and the window menu. Unless the user chose a platform.
bool runsThroughXwayland()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
        || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return false;
    return waylandCompositorDecorates() == false;
}

// A fixed-size window that Qt's own title bar (or a shortcut) maximised is
// put back at once, before the compositor answers, so that no compositor
// sees it claim a state its size cannot fill.
class KeepsNormalState final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WinIdChange)
            return false;
        QWindow* window = static_cast<QWidget*>(watched)->windowHandle();
        if (!window || window == watching_)
            return false;
        watching_ = window;
        connect(window, &QWindow::windowStateChanged, this, [window](Qt::WindowState state) {
            if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen)
                window->setWindowStates(window->windowStates() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        });
        return false;
    }

private:
    QWindow* watching_ = nullptr;
};

} // namespace

// Work every Qt program does at its start one step after another, begun on a
// thread of its own while the main thread goes on:
// - fontconfig's configuration and caches (about a tenth of the start), read
//   while Qt connects to the display and loads its plugins. Qt's own FcInit,
//   when it fills its font database, then finds them read. The main thread
//   waits for them before any font is asked for, so that the two never read
//   them side by side; should FcInit fail here, Qt's tries again as before.
// - the session bus, which Qt's accessibility bridge connects to at the first
//   widget (where no bus runs, libdbus forks to try to start one), connected
//   to while the main thread fills the font database. Qt keeps the
//   connection, made or failed, and the bridge finds it there.
class StartAhead {
public:
    // Throws std::system_error when no thread can be started.
    StartAhead() = default;

    ~StartAhead()
    {
        goOn(false);
        thread_.join();
    }

    StartAhead(const StartAhead&) = delete;
    StartAhead& operator=(const StartAhead&) = delete;

    // Once the application is made: waits for fontconfig.
    void applicationMade()
    {
        fontconfigDone_.wait();
        if (!fontconfigReady_)
            qWarning("Could not set up fontconfig ahead of Qt, which tries again itself: FcInit failed");
        // The platforms whose accessibility bridge uses the bus.
        const QString platform = QGuiApplication::platformName();
        goOn(platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")));
    }

private:
    void work()
    {
        fontconfigReady_ = FcInit() == FcTrue;
        fontconfigDone_.count_down();
        if (connectToBus_.get())
            QDBusConnection::sessionBus();
    }

    void goOn(bool connectToBus)
    {
        if (!toldToGoOn_) {
            toldToGoOn_ = true;
            goOn_.set_value(connectToBus);
        }
    }

    bool fontconfigReady_ = false;
    std::latch fontconfigDone_{1};
    std::promise<bool> goOn_;
    std::future<bool> connectToBus_ = goOn_.get_future();
    bool toldToGoOn_ = false;
    std::thread thread_{[this] { work(); }}; // last: starts once the rest is made
};

QtPlatform::QtPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
    : applicationTitle_(toQString(applicationTitle))
{
    // A file size limit (ulimit -f) would otherwise end the program, and the
    // unsaved text with it, at the write that crosses it; ignored, the write
    // fails with "File too large" like any other.
    // NOLINTNEXTLINE(cert-err33-c): fails only for a signal number that is not one
    std::signal(SIGXFSZ, SIG_IGN);
    if (!qApp) {
        try {
            startAhead_ = std::make_unique<StartAhead>();
        } catch (const std::system_error& error) {
            qWarning("Could not set up fontconfig ahead of Qt, which sets it up itself: %s", error.what());
        }
        const bool xwayland = runsThroughXwayland();
        if (xwayland)
            qputenv("QT_QPA_PLATFORM", "xcb");
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
        // Not for the programs it starts.
        if (xwayland)
            qunsetenv("QT_QPA_PLATFORM");
        if (startAhead_)
            startAhead_->applicationMade();
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("zq-file-creator"));
    codeSet_ = ansiCodeSet();
}

QtPlatform::~QtPlatform()
{
    // Windows closed last are deleted later; finish that while Qt is alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// NOTE: Qt makes the window on the display only as it is first shown, and
// making it earlier changes where and how compositors place it (weston
// stopped centring it and maximised it on request): so a window is never
// refused here. Where Qt cannot reach the display at all, QApplication ends
// the program with its own message before any window is made.
Window* QtPlatform::createWindow(const FormRecord& form, WindowEvents& events, Text&)
{
    auto* window = new FormWindow(form, events);
    window->installEventFilter(new KeepsNormalState(window));
    return window;
}

OpenResult QtPlatform::openOutputFile(const Text& path)
{
    return save::openSave(files_, path);
}

int QtPlatform::run()
{
    return QApplication::exec();
}

void QtPlatform::beginBusy()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtPlatform::endBusy()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace qt
} // namespace zq
