#include "qt_platform.h"

#include "qt_code_page.h"
#include "qt_text.h"
#include "qt_window.h"

#include <QApplication>
#include <QCursor>
#include <QFont>

#include <csignal>

namespace zq {

std::unique_ptr<Platform> createPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
{
    return std::make_unique<qt::QtPlatform>(argc, argv, applicationTitle);
}

namespace qt {

namespace {

void substituteMissingFonts()
{
    // Used only where the named face is not installed.
    QFont::insertSubstitutions(QStringLiteral("Comic Sans MS"), {QStringLiteral("Comic Neue")});
    QFont::insertSubstitutions(QStringLiteral("ChickenScratch AOE"),
                               {QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
}

} // namespace

QtPlatform::QtPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
    : applicationTitle_(toQString(applicationTitle))
{
    // A file size limit (ulimit -f) would otherwise end the program, and the
    // unsaved text with it, at the write that crosses it; ignored, the write
    // fails with "File too large" like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!qApp)
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("zq-file-creator"));
    substituteMissingFonts();
    codeSet_ = ansiCodeSet();
}

QtPlatform::~QtPlatform()
{
    // Windows closed last are deleted later; finish that while Qt is alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Window& QtPlatform::createWindow(const FormRecord& form, WindowEvents& events)
{
    return *new FormWindow(form, events);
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
