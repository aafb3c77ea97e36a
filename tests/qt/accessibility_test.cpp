// What a screen reader gets from the real windows through Qt's accessibility
// interfaces, the same ones the AT-SPI bridge hands to Orca.
#include "about/frm_about.h"
#include "app/identity.h"
#include "main_window/form1.h"
#include "qt_platform.h"
#include "qt_test_support.h"

#include <QAccessible>
#include <QTest>

using namespace zq;
using namespace zq::qt::testing;

Q_DECLARE_METATYPE(QAccessible::Role)

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachControlHasItsNameAndRole_data();
    void eachControlHasItsNameAndRole();
    void everyControlTheFocusReachesIsNamed_data();
    void everyControlTheFocusReachesIsNamed();
    void theAboutBoxReadsTitleVersionDescriptionAndDisclaimerInTurn();

private:
    std::unique_ptr<qt::QtPlatform> platform_;
    std::unique_ptr<frmAbout> about_;
    std::unique_ptr<Form1> form1_;
};

void AccessibilityTest::initTestCase()
{
    int argc = 0;
    platform_ = std::make_unique<qt::QtPlatform>(argc, nullptr, kApp.title);
}

void AccessibilityTest::init()
{
    about_ = std::make_unique<frmAbout>(*platform_, kApp);
    form1_ = std::make_unique<Form1>(*platform_, [this] { about_->Show(); });
    form1_->Show();
    about_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(topLevel(QStringLiteral("Form1"))));
    QVERIFY(QTest::qWaitForWindowExposed(topLevel(QStringLiteral("frmAbout"))));
}

void AccessibilityTest::cleanup()
{
    form1_.reset();
    about_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AccessibilityTest::eachControlHasItsNameAndRole_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("description"); // the tool-tip
    QTest::addColumn<QString>("shortcut");

    // clang-format off
    QTest::newRow("Save") << "Form1" << "Command5" << "Save" << QAccessible::Button
                          << "Save The Below Code Into A FGD File Of Your Choice" << "";
    QTest::newRow("Open Existing File") << "Form1" << "Command9" << "Open Existing File" << QAccessible::Button
                                        << "Duh? Can The Button Be Any More Descriptive?" << "";
    QTest::newRow("text box") << "Form1" << "Text1" << "Module text" << QAccessible::EditableText << "" << "";
    QTest::newRow("banner") << "Form1" << "Picture1" << "Zendrik's ZQ File Creator banner" << QAccessible::Graphic
                            << "" << "";
    QTest::newRow("?") << "Form1" << "Command1" << "?" << QAccessible::Button << "" << "";
    QTest::newRow("OK") << "frmAbout" << "cmdOK" << "OK" << QAccessible::Button << "" << "";
    QTest::newRow("icon") << "frmAbout" << "picIcon" << "Zendrik's ZQ File Creator icon" << QAccessible::Graphic
                          << "" << "";
    QTest::newRow("System Info") << "frmAbout" << "cmdSysInfo" << "System Info..." << QAccessible::Button << ""
                                 << "Alt+S";
    QTest::newRow("title") << "frmAbout" << "lblTitle" << "Zendrik's ZQ File Creator" << QAccessible::StaticText
                           << "" << "";
    QTest::newRow("version") << "frmAbout" << "lblVersion" << "Version 2.4.0" << QAccessible::StaticText << ""
                             << "";
    // clang-format on
}

void AccessibilityTest::eachControlHasItsNameAndRole()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, description);
    QFETCH(QString, shortcut);

    QWidget* widget = topLevel(window)->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->role(), role);
    QCOMPARE(accessible->text(QAccessible::Description), description);
    QCOMPARE(accessible->text(QAccessible::Accelerator), shortcut);
    QVERIFY(!accessible->state().invisible);
}

void AccessibilityTest::everyControlTheFocusReachesIsNamed_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("focusable");
    QTest::newRow("main window") << "Form1"
                                 << "Talvor Coms File Creator" << 5;
    QTest::newRow("About box") << "frmAbout"
                               << "About Zendrik's ZQ File Creator" << 3;
}

// Walks the window's accessible tree as a screen reader does, so a control
// added without a name shows up here.
void AccessibilityTest::everyControlTheFocusReachesIsNamed()
{
    QFETCH(QString, window);
    QFETCH(QString, title);
    QFETCH(int, focusable);

    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(topLevel(window));
    QVERIFY(top);
    QCOMPARE(top->text(QAccessible::Name), title);
    int found = 0;
    for (int i = 0; i < top->childCount(); ++i) {
        QAccessibleInterface* child = top->child(i);
        QVERIFY(child);
        if (!child->state().focusable)
            continue;
        ++found;
        const QString objectName = child->object()->objectName();
        QVERIFY2(!child->text(QAccessible::Name).isEmpty(), qPrintable(objectName + " has no name"));
        QVERIFY2(child->role() != QAccessible::Client && child->role() != QAccessible::NoRole,
                 qPrintable(objectName + " has no role of its own"));
        QCOMPARE(child->parent(), top);
    }
    QCOMPARE(found, focusable);
}

void AccessibilityTest::theAboutBoxReadsTitleVersionDescriptionAndDisclaimerInTurn()
{
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(topLevel(QStringLiteral("frmAbout")));
    QVERIFY(top);
    QStringList read;
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->role() == QAccessible::StaticText)
            read << top->child(i)->text(QAccessible::Name);
    const QStringList expected{
        QStringLiteral("Zendrik's ZQ File Creator"),
        QStringLiteral("Version 2.4.0"),
        QStringLiteral("Creates a .zq file which Morvane turns in to a \"communications Module\" for in game "
                       "communication with the Talvor Complex"),
        QStringLiteral("Warning: ... NOT FOR PUBLIC CONSUMPTION"),
    };
    QCOMPARE(read, expected);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
