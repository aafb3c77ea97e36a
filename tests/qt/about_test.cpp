#include "about/frm_about.h"
#include "app/identity.h"
#include "main_window/form1.h"
#include "qt_platform.h"
#include "qt_test_support.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace zq;
using namespace zq::qt::testing;

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowShowsTheProgramsIdentity();
    void focusStartsOnOkAndTabVisitsIconAndSystemInfo();
    void okEnterEscapeAndTheCloseBoxCloseIt_data();
    void okEnterEscapeAndTheCloseBoxCloseIt();
    void showingItAgainBringsTheSameWindowAndClosingMakesItAnew();
    void programRunsUntilBothWindowsHaveClosed();
    void hasNoTaskBarButtonOfItsOwn();
    void systemInfoStartsTheProgramFoundOnPath();
    void systemInfoWithoutAProgramSaysSo();
    void registryAnswersOnlyTheSystemInformationPath_data();
    void registryAnswersOnlyTheSystemInformationPath();

private:
    QWidget* window() { return topLevel(QStringLiteral("frmAbout")); }
    template <typename T>
    T* child(const char* name)
    {
        return window()->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<qt::QtPlatform> platform_;
    std::unique_ptr<frmAbout> about_;
    QTemporaryDir bin_;
    QByteArray originalPath_;
};

void AboutTest::initTestCase()
{
    int argc = 0;
    platform_ = std::make_unique<qt::QtPlatform>(argc, nullptr, kApp.title);
    QVERIFY(bin_.isValid());
    originalPath_ = qgetenv("PATH");
    // Only the test's own folder: no real system-information program.
    qputenv("PATH", QFile::encodeName(bin_.path()));
}

void AboutTest::init()
{
    about_ = std::make_unique<frmAbout>(*platform_, kApp);
    about_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    makeActive(window());
}

void AboutTest::cleanup()
{
    about_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(QStringLiteral("left open: ") + widget->objectName()));
    QFile::remove(bin_.filePath(QStringLiteral("hardinfo")));
}

void AboutTest::windowShowsTheProgramsIdentity()
{
    QWidget* w = window();
    QCOMPARE(w->windowTitle(), QStringLiteral("About Zendrik's ZQ File Creator"));
    QCOMPARE(w->size(), QSize(382, 237));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(w->windowType(), Qt::Dialog);
    QVERIFY(!w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QCOMPARE(w->parentWidget(), nullptr);

    QCOMPARE(child<QLabel>("lblTitle")->text(), QStringLiteral("Zendrik's ZQ File Creator"));
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Version 2.4.0"));
    QCOMPARE(child<QLabel>("lblDescription")->text(),
             QStringLiteral("Creates a .zq file which Morvane turns in to a \"communications Module\" for in "
                            "game communication with the Talvor Complex"));
    QVERIFY(child<QLabel>("lblDescription")->wordWrap());
    QCOMPARE(child<QLabel>("lblDisclaimer")->text(), QStringLiteral("Warning: ... NOT FOR PUBLIC CONSUMPTION"));
    QCOMPARE(child<QPushButton>("cmdOK")->text(), QStringLiteral("OK"));
    QCOMPARE(child<QPushButton>("cmdOK")->geometry(), QRect(283, 175, 84, 23));
    QCOMPARE(child<QPushButton>("cmdSysInfo")->text(), QStringLiteral("&System Info..."));

    // The icon drawn for the screen's scale, at 32 x 32 device-independent pixels.
    auto* icon = child<QLabel>("picIcon");
    QCOMPARE(icon->geometry(), QRect(16, 16, 36, 36));
    QCOMPARE(icon->pixmap().deviceIndependentSize(), QSizeF(32, 32));
    const qreal ratio = icon->devicePixelRatioF();
    QCOMPARE(icon->pixmap().devicePixelRatio(), ratio);
    const int drawn = ratio <= 1 ? 32 : ratio <= 1.5 ? 48 : ratio <= 2 ? 64 : 0;
    if (drawn) {
        const QImage expected(QStringLiteral(":/images/icons/zq-file-creator-%1.png").arg(drawn));
        QVERIFY(icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32)
                == expected.convertToFormat(QImage::Format_ARGB32));
    }

    // The etched separator: grey over white.
    auto* grey = child<QWidget>("Line1(1)");
    auto* white = child<QWidget>("Line1(0)");
    QCOMPARE(grey->geometry(), QRect(6, 163, 371, 1));
    QCOMPARE(white->geometry(), QRect(7, 164, 370, 2));
    QCOMPARE(grey->palette().color(QPalette::Window), QColor(128, 128, 128));
    QCOMPARE(white->palette().color(QPalette::Window), QColor(255, 255, 255));
}

void AboutTest::focusStartsOnOkAndTabVisitsIconAndSystemInfo()
{
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("cmdOK"));
    for (const char* expected : {"picIcon", "cmdSysInfo", "cmdOK"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(expected));
    }
}

void AboutTest::okEnterEscapeAndTheCloseBoxCloseIt_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key"); // 0: the close box
    QTest::newRow("Enter on OK") << "cmdOK" << int(Qt::Key_Return);
    QTest::newRow("Space on OK") << "cmdOK" << int(Qt::Key_Space);
    QTest::newRow("Escape on OK") << "cmdOK" << int(Qt::Key_Escape);
    QTest::newRow("Escape on System Info") << "cmdSysInfo" << int(Qt::Key_Escape);
    QTest::newRow("Enter on the icon") << "picIcon" << int(Qt::Key_Return);
    QTest::newRow("close box") << "cmdOK" << 0;
}

void AboutTest::okEnterEscapeAndTheCloseBoxCloseIt()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QWidget* target = window()->findChild<QWidget*>(focus);
    target->setFocus();
    if (key == 0)
        window()->close();
    else
        QTest::keyClick(target, Qt::Key(key));
    QTRY_VERIFY(!window());
    QVERIFY(!about_->isOpen());
}

void AboutTest::showingItAgainBringsTheSameWindowAndClosingMakesItAnew()
{
    QWidget* first = window();
    about_->Show();
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        visible += widget->objectName() == QLatin1String("frmAbout") && widget->isVisible();
    QCOMPARE(visible, 1);
    QCOMPARE(window(), first);

    child<QPushButton>("cmdOK")->click();
    QTRY_VERIFY(!window());
    about_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QCOMPARE(window()->windowTitle(), QStringLiteral("About Zendrik's ZQ File Creator"));
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Version 2.4.0"));
}

void AboutTest::programRunsUntilBothWindowsHaveClosed()
{
    Form1 main(*platform_, [this] { about_->Show(); });
    main.Show();
    QWidget* mainWindow = topLevel(QStringLiteral("Form1"));
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    mainWindow->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QVERIFY(window()); // still the one About box

    // The program's own event loop, driven as a person would close windows.
    bool aboutOutlivedMain = false;
    QTimer::singleShot(0, mainWindow, [mainWindow] { mainWindow->close(); });
    QTimer::singleShot(100, this, [&] {
        aboutOutlivedMain = !main.isOpen() && about_->isOpen() && window() && window()->isVisible();
        child<QPushButton>("cmdOK")->click();
    });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(platform_->run(), 0);
    QVERIFY(aboutOutlivedMain);
    QVERIFY(!about_->isOpen());
}

void AboutTest::hasNoTaskBarButtonOfItsOwn()
{
    child<QPushButton>("cmdOK")->click();
    QTRY_VERIFY(!window());
    Form1 main(*platform_, [this] { about_->Show(); });
    main.Show();
    QWidget* mainWindow = topLevel(QStringLiteral("Form1"));
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    mainWindow->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // No request for that exists there: it belongs to the main window, as
        // a dialog does.
        QCOMPARE(window()->windowHandle()->transientParent(), mainWindow->windowHandle());
    } else {
        // It asks the window manager for no button (the e2e test reads that
        // on X11) and stacks on its own.
        QCOMPARE(window()->windowHandle()->transientParent(), nullptr);
    }

    // The About box outlives the main window.
    const QPointer<QWidget> closed = mainWindow;
    mainWindow->close();
    QTRY_VERIFY(!closed);
    QVERIFY2(window(), "the About box went with the main window");
    QCOMPARE(window()->windowHandle()->transientParent(), nullptr);
}

void AboutTest::systemInfoStartsTheProgramFoundOnPath()
{
    // A stand-in named like a real system-information program.
    const QString marker = bin_.filePath(QStringLiteral("started"));
    QFile program(bin_.filePath(QStringLiteral("hardinfo")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    child<QPushButton>("cmdSysInfo")->setFocus();
    QTest::keyClick(child<QWidget>("cmdSysInfo"), Qt::Key_Return);
    // The shell makes the file before it writes to it.
    const auto startedAs = [&marker] {
        QFile started(marker);
        return started.open(QIODevice::ReadOnly) ? started.readAll().trimmed() : QByteArray();
    };
    QTRY_COMPARE(startedAs(), QFile::encodeName(program.fileName()));
    QVERIFY(window()); // the About box stays open
    QFile::remove(marker);
}

void AboutTest::systemInfoWithoutAProgramSaysSo()
{
    SeenMessage message;
    dismissNextMessage(message);
    // Alt+S reaches the access key through the window, as from a keyboard.
    QTest::keyClick(window()->windowHandle(), Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(message.text, QStringLiteral("System Information Is Unavailable At This Time"));
    QCOMPARE(message.title, QStringLiteral("Zendrik's ZQ File Creator"));
    QVERIFY(message.noIcon);
    QVERIFY(message.okOnly);
}

void AboutTest::registryAnswersOnlyTheSystemInformationPath_data()
{
    QTest::addColumn<quint32>("root");
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<quint32>("access");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("opened"); // what openKey answers
    QTest::addColumn<int>("queried");

    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
    QTest::newRow("the path") << kHkeyLocalMachine << key << 0u << kKeyRead << "PATH" << 0 << 0;
    QTest::newRow("names in any case") << kHkeyLocalMachine << key.toLower() << 0u << kKeyRead << "path" << 0 << 0;
    QTest::newRow("another value") << kHkeyLocalMachine << key << 0u << kKeyRead << "Version" << 0 << 2;
    QTest::newRow("another key") << kHkeyLocalMachine << key + QStringLiteral("2") << 0u << kKeyRead << "PATH" << 2 << 0;
    QTest::newRow("another root") << 0x80000001u << key << 0u << kKeyRead << "PATH" << 2 << 0;
    QTest::newRow("write access") << kHkeyLocalMachine << key << 0u << (kKeyRead | 0x0002u) << "PATH" << 5 << 0;
    QTest::newRow("options") << kHkeyLocalMachine << key << 8u << kKeyRead << "PATH" << 87 << 0;
}

// Linux has no registry: the one value the About box reads is answered from
// the program found on PATH, and everything else is refused as Windows would.
void AboutTest::registryAnswersOnlyTheSystemInformationPath()
{
    QFETCH(quint32, root);
    QFETCH(QString, key);
    QFETCH(quint32, options);
    QFETCH(quint32, access);
    QFETCH(QString, value);
    QFETCH(int, opened);
    QFETCH(int, queried);
    QFile program(bin_.filePath(QStringLiteral("hardinfo")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    RegistryKey handle = 0;
    QCOMPARE(platform_->openKey(root, key.toStdString(), options, access, handle), long(opened));
    if (opened != kErrorSuccess)
        return;
    unsigned char data[1024] = {};
    std::uint32_t size = sizeof data;
    std::uint32_t type = 0;
    QCOMPARE(platform_->queryValue(handle, value.toStdString(), type, data, size), long(queried));
    QCOMPARE(platform_->closeKey(handle), kErrorSuccess);
    QCOMPARE(platform_->closeKey(handle), kErrorInvalidHandle);
    QCOMPARE(platform_->queryValue(handle, value.toStdString(), type, data, size), kErrorInvalidHandle);
    if (queried == kErrorSuccess) {
        QCOMPARE(type, kRegSz);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(size)),
                 QFile::encodeName(program.fileName()) + '\0');
    }
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
