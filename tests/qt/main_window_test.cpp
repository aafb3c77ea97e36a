#include "../support/forwarding_platform.h"
#include "main_window/form1.h"
#include "qt_code_page.h"
#include "qt_platform.h"
#include "qt_test_support.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace zq;
using namespace zq::qt::testing;

namespace {

const QByteArray kInstructionText = "FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n";

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What another program may leave on the clipboard or drag in, by the name
// of a data row; null for a clipboard that nobody owns.
QMimeData* offered(const QString& kind)
{
    if (kind == QLatin1String("nobody's"))
        return nullptr;
    auto* data = new QMimeData;
    if (kind == QLatin1String("an image"))
        data->setImageData(QImage(4, 4, QImage::Format_RGB32));
    else if (kind == QLatin1String("HTML alone"))
        data->setHtml(QStringLiteral("<b>bold</b>"));
    else if (kind == QLatin1String("a list of files"))
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/maps/c1a0.bsp"))});
    else if (kind == QLatin1String("empty text"))
        data->setText(QString());
    else if (kind == QLatin1String("text"))
        data->setText(QStringLiteral("pasted\r\nline"));
    else if (kind == QLatin1String("text and HTML")) {
        data->setText(QStringLiteral("plain"));
        data->setHtml(QStringLiteral("<i>rich</i>"));
    }
    return data;
}

// The clipboard owns what it is given.
void handToTheClipboard(const QString& kind, QClipboard::Mode mode)
{
    if (QMimeData* data = offered(kind))
        QApplication::clipboard()->setMimeData(data, mode);
    else
        QApplication::clipboard()->clear(mode);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowIsFixedWithCloseBoxOnly();
    void controlsAreLaidOutAsDesigned();
    void bannerIsThePictureDrawnForTheScreensScale();
    void focusStartsOnSaveAndTabVisitsTheControlsInOrder();
    void enterOnSaveOpensTheDialogAndABareNameGetsTheExtension();
    void spaceOnSaveThenCancelSaysNoFileSelected();
    void existingFileIsReplacedWithoutAQuestion();
    void aNameWithDoubleQuotesIsSavedUnderThatName_data();
    void aNameWithDoubleQuotesIsSavedUnderThatName();
    void aLargeTextIsSavedWhole();
    void editedAndPastedTextIsSavedInItsOrder();
    void onlyTextIsPastedOrDropped_data();
    void onlyTextIsPastedOrDropped();
    void failedSaveNamesTheFileAndKeepsTheText();
    void theWaitCursorShowsWhileTheTextIsWritten_data();
    void theWaitCursorShowsWhileTheTextIsWritten();
    void escapeAndTheHiddenButtonPressNothing();
    void enterInTheTextBoxIsANewLine();
    void questionMarkCallsForTheAboutBox();

private:
    QWidget* window() { return topLevel(QStringLiteral("Form1")); }
    template <typename T>
    T* child(const char* name)
    {
        return window()->findChild<T*>(QString::fromLatin1(name));
    }
    // Types name into the save dialog, opened on the test's folder, and
    // notes its presets; then answers the message box that follows, if asked.
    void answerSaveDialogWith(const QString& name, SeenMessage* thenMessage = nullptr);

    std::unique_ptr<qt::QtPlatform> platform_;
    std::unique_ptr<Form1> form_;
    int aboutRequests_ = 0;
    QTemporaryDir folder_;
    QString dialogTitle_;
    QStringList dialogFilters_;
    bool dialogConfirmsOverwrite_ = true;
};

void MainWindowTest::initTestCase()
{
    int argc = 0;
    platform_ = std::make_unique<qt::QtPlatform>(argc, nullptr, u"Zendrik's ZQ File Creator");
    QVERIFY(folder_.isValid());
    QVERIFY2(qt::ansiCodeSet() == "CP1252", "the saved bytes below are code page 1252's: run with LC_ALL=C.UTF-8");
}

void MainWindowTest::init()
{
    aboutRequests_ = 0;
    form_ = std::make_unique<Form1>(*platform_, [this] { ++aboutRequests_; });
    form_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    makeActive(window());
}

void MainWindowTest::cleanup()
{
    form_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(QStringLiteral("left open: ") + widget->objectName()));
}

void MainWindowTest::answerSaveDialogWith(const QString& typed, SeenMessage* thenMessage)
{
    whenModalAppears([this, typed, thenMessage](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        dialogTitle_ = dialog->windowTitle();
        dialogFilters_ = dialog->nameFilters();
        dialogConfirmsOverwrite_ = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder_.path());
        name->clear();
        QTest::keyClicks(name, typed);
        if (thenMessage)
            dismissNextMessage(*thenMessage);
        QTest::keyClick(name, Qt::Key_Return);
    });
}

void MainWindowTest::windowIsFixedWithCloseBoxOnly()
{
    QWidget* w = window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Talvor Coms File Creator"));
    QCOMPARE(w->size(), QSize(261, 256));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->palette().color(QPalette::Window), QApplication::palette("QMenu").color(QPalette::WindowText));
    QVERIFY(!w->windowIcon().isNull());

    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // A Wayland client cannot place its windows: the compositor does.
        QVERIFY(!w->testAttribute(Qt::WA_Moved));
    } else {
        // Its frame centred in its screen's work area.
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY(qAbs(w->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(w->frameGeometry().center().y() - screen.center().y()) <= 1);
    }
}

void MainWindowTest::controlsAreLaidOutAsDesigned()
{
    QCOMPARE(child<QPushButton>("Command5")->geometry(), QRect(82, 176, 97, 33));
    QCOMPARE(child<QPushButton>("Command5")->text(), QStringLiteral("Save"));
    QCOMPARE(child<QPushButton>("Command5")->toolTip(),
             QStringLiteral("Save The Below Code Into A FGD File Of Your Choice"));
    QCOMPARE(child<QPushButton>("Command1")->geometry(), QRect(114, 216, 33, 33));
    QCOMPARE(child<QPushButton>("Command1")->text(), QStringLiteral("?"));
    QVERIFY(child<QPushButton>("Command1")->font().bold());
    QCOMPARE(child<QPushButton>("Command1")->font().pointSizeF(), 18.0);
    QCOMPARE(child<QPlainTextEdit>("Text1")->geometry(), QRect(0, 72, 260, 97));
    // The form's face where it is installed, else the first stand-in that is.
    QCOMPARE(child<QPlainTextEdit>("Text1")->font().family(), QFontDatabase::hasFamily(QStringLiteral("Comic Sans MS"))
                                                                  ? QStringLiteral("Comic Sans MS")
                                                                  : QStringLiteral("Comic Neue"));
    QCOMPARE(child<QPlainTextEdit>("Text1")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Where the face is missing, its stand-in draws it.
    if (!QFontDatabase::hasFamily(QStringLiteral("Comic Sans MS")))
        QCOMPARE(QFontInfo(child<QWidget>("Text1")->font()).family(), QStringLiteral("Comic Neue"));
    if (!QFontDatabase::hasFamily(QStringLiteral("ChickenScratch AOE")))
        QCOMPARE(QFontInfo(child<QWidget>("Command5")->font()).family(), QStringLiteral("Comic Neue"));

    auto* banner = child<QLabel>("Picture1");
    QCOMPARE(banner->geometry(), QRect(0, 0, 260, 67));
    QCOMPARE(banner->pixmap().deviceIndependentSize(), QSizeF(256, 64));
    QCOMPARE(banner->pixmap().depth(), 32); // loaded from the 24-bit bitmap
    QCOMPARE(banner->contentsRect().width(), 256);

    // The unseen button lies wholly below the client area.
    auto* hidden = child<QPushButton>("Command9");
    QCOMPARE(hidden->text(), QStringLiteral("Open Existing File"));
    QCOMPARE(hidden->toolTip(), QStringLiteral("Duh? Can The Button Be Any More Descriptive?"));
    QVERIFY(hidden->geometry().top() >= window()->height());
}

void MainWindowTest::bannerIsThePictureDrawnForTheScreensScale()
{
    // Run at 1, 1.5 and 2 times the scale (QT_SCALE_FACTOR or the screen's).
    auto* banner = child<QLabel>("Picture1");
    const qreal ratio = banner->devicePixelRatioF();
    const char* drawn = ratio == 1     ? "banner.bmp"
                        : ratio == 1.5 ? "banner@1.5x.bmp"
                        : ratio == 2   ? "banner@2x.bmp"
                                       : nullptr;
    if (!drawn)
        QSKIP("no banner is drawn for this scale");
    // The box's inside is a pixel shorter than the picture: its last row is cut.
    const QImage shown = banner->grab(banner->contentsRect()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.width(), qRound(256 * ratio));
    QVERIFY(shown.height() >= qRound(63 * ratio));
    const auto top = [&shown](const QImage& picture) {
        return picture.convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(), shown.size()));
    };
    QVERIFY2(shown == top(QImage(QStringLiteral(":/images/%1").arg(QLatin1String(drawn)))), drawn);
    if (ratio > 1) {
        const QImage enlarged = QImage(QStringLiteral(":/images/banner.bmp"))
                                    .scaled(qRound(256 * ratio), qRound(64 * ratio), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
        QVERIFY2(shown != top(enlarged), "the banner is the 1x picture enlarged");
    }
}

void MainWindowTest::focusStartsOnSaveAndTabVisitsTheControlsInOrder()
{
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("Command5"));
    const char* order[] = {"Command9", "Text1", "Picture1", "Command1", "Command5"};
    for (const char* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(expected));
    }
}

void MainWindowTest::enterOnSaveOpensTheDialogAndABareNameGetsTheExtension()
{
    answerSaveDialogWith(QStringLiteral("c1a0"));
    QTest::keyClick(child<QWidget>("Command5"), Qt::Key_Return);

    QCOMPARE(dialogTitle_, QStringLiteral("FILE NAME MUST BE THE SAME AS THE MAP NAME"));
    QCOMPARE(dialogFilters_, QStringList{QStringLiteral("*.zq")});
    QVERIFY(!dialogConfirmsOverwrite_);
    QCOMPARE(contents(folder_.filePath(QStringLiteral("c1a0.zq"))), kInstructionText);
}

void MainWindowTest::spaceOnSaveThenCancelSaysNoFileSelected()
{
    SeenMessage message;
    whenModalAppears([&message](QWidget* modal) {
        dismissNextMessage(message);
        qobject_cast<QDialog*>(modal)->reject();
    });
    QTest::keyClick(child<QWidget>("Command5"), Qt::Key_Space);

    QCOMPARE(message.text, QStringLiteral("No File Selected"));
    QCOMPARE(message.title, QStringLiteral("An Error has Occurred"));
    QVERIFY(message.noIcon);
    QVERIFY(message.okOnly);
}

void MainWindowTest::existingFileIsReplacedWithoutAQuestion()
{
    const QString path = folder_.filePath(QStringLiteral("existing.zq"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4000, 'x'));
    old.close();

    child<QPlainTextEdit>("Text1")->setPlainText(QStringLiteral("caf\u00e9\nline two"));
    answerSaveDialogWith(QStringLiteral("existing.zq"));
    child<QPushButton>("Command5")->click();
    QCOMPARE(contents(path), QByteArray("caf\xe9\r\nline two"));
}

void MainWindowTest::aNameWithDoubleQuotesIsSavedUnderThatName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");      // in the dialog's folder
    QTest::addColumn<QStringList>("decoys"); // files that must keep their content

    QTest::newRow("quote inside") << QStringLiteral("a\"b.zq") << QStringLiteral("a\"b.zq")
                                  << QStringList{QStringLiteral("a"), QStringLiteral("b.zq")};
    QTest::newRow("quoted base name") << QStringLiteral("\"x\".zq") << QStringLiteral("\"x\".zq")
                                      << QStringList{QStringLiteral("x.zq")};
    QTest::newRow("quoted bare name gets the extension")
        << QStringLiteral("\"c1a0\"") << QStringLiteral("\"c1a0\".zq") << QStringList{QStringLiteral("c1a0.zq")};
    QTest::newRow("into a folder") << QStringLiteral("sub/a\"b.zq") << QStringLiteral("sub/a\"b.zq")
                                   << QStringList{QStringLiteral("b.zq"), QStringLiteral("sub/b.zq")};
}

void MainWindowTest::aNameWithDoubleQuotesIsSavedUnderThatName()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QFETCH(QStringList, decoys);
    QTemporaryDir scratch(folder_.filePath(QStringLiteral("quotes-XXXXXX")));
    QVERIFY(scratch.isValid());
    QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("sub")));
    for (const QString& decoy : decoys) {
        QFile file(scratch.filePath(decoy));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("decoy");
    }

    child<QPlainTextEdit>("Text1")->setPlainText(QStringLiteral("module"));
    SeenMessage message;
    QPointer<QTimer> answerMessage;
    whenModalAppears([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) {
            modal->close();
            return;
        }
        dialog->setDirectory(scratch.path());
        // The dialog rewrites the name from its list's selection whenever the
        // name box has no focus; a person types into the focused box.
        makeActive(dialog);
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, typed);
        QCOMPARE(name->text(), typed);
        answerMessage = whenModalAppears([&message](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                message.text = messageBox->text();
            box->close();
        });
        QTest::keyClick(name, Qt::Key_Return);
    });
    child<QPushButton>("Command5")->click();
    delete answerMessage;

    QCOMPARE(message.text, QString());
    QCOMPARE(contents(scratch.filePath(saved)), QByteArray("module"));
    for (const QString& decoy : decoys)
        QCOMPARE(contents(scratch.filePath(decoy)), QByteArray("decoy"));
}

void MainWindowTest::aLargeTextIsSavedWhole()
{
    // Longer than one stretch the text box is read in, with a character of
    // two UTF-16 units on the boundary (one "?", not two), non-breaking
    // spaces and empty lines.
    QString text;
    for (int line = 0; text.size() < 200000; ++line)
        text += QStringLiteral("line %1\u00a0with a non-breaking space\n%2").arg(line).arg(line % 100 ? "" : "\n");
    text.insert(65535, QStringLiteral("\U0001F600"));
    // Code page 1252 holds U+00A0 where Latin-1 does.
    const QByteArray expected = QString(text)
                                    .replace(QStringLiteral("\U0001F600"), QStringLiteral("?"))
                                    .replace(QLatin1Char('\n'), QLatin1String("\r\n"))
                                    .toLatin1();
    child<QPlainTextEdit>("Text1")->setPlainText(text);

    const QString path = folder_.filePath(QStringLiteral("large.zq"));
    SeenMessage message;
    answerSaveDialogWith(QStringLiteral("large.zq"), &message);
    child<QPushButton>("Command5")->click();
    QCOMPARE(message.text, QStringLiteral("Saved \"%1\", but 1 character could not be written in the system's code "
                                          "page and became \"?\".")
                               .arg(path));
    const QByteArray saved = contents(path);
    QCOMPARE(saved.size(), expected.size());
    QVERIFY(saved == expected);
}

void MainWindowTest::editedAndPastedTextIsSavedInItsOrder()
{
    // Edits leave the document's pieces out of the order they were typed in.
    auto* text = child<QPlainTextEdit>("Text1");
    text->setFocus();
    text->setPlainText(QStringLiteral("first\nthird"));
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(6);
    text->setTextCursor(cursor);
    QTest::keyClicks(text, QStringLiteral("second\u00a0"));
    QTest::keyClick(text, Qt::Key_Return);
    QApplication::clipboard()->setText(QStringLiteral("pasted\r\nlines\n"));
    text->paste();
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Backspace);
    QCOMPARE(text->toPlainText(), QStringLiteral("first\nsecond \npasted\nlines\nthir"));

    answerSaveDialogWith(QStringLiteral("edited.zq"));
    child<QPushButton>("Command5")->click();
    QCOMPARE(contents(folder_.filePath(QStringLiteral("edited.zq"))),
             QByteArray("first\r\nsecond\xa0\r\npasted\r\nlines\r\nthir"));
}

// A plain-text box takes text and nothing else: whatever another program
// offers, the program goes on, and the box changes only by the text.
void MainWindowTest::onlyTextIsPastedOrDropped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dropAccepted");
    QTest::addColumn<QString>("taken"); // null: nothing is taken

    QTest::newRow("nothing on the clipboard") << QStringLiteral("nobody's") << false << QString();
    QTest::newRow("data with no format") << QStringLiteral("no format") << false << QString();
    QTest::newRow("an image") << QStringLiteral("an image") << false << QString();
    QTest::newRow("HTML with no text form") << QStringLiteral("HTML alone") << false << QString();
    QTest::newRow("a file manager's list of files")
        << QStringLiteral("a list of files") << true << QStringLiteral("file:///maps/c1a0.bsp");
    QTest::newRow("empty text") << QStringLiteral("empty text") << true << QString();
    QTest::newRow("text") << QStringLiteral("text") << true << QStringLiteral("pasted\nline");
    QTest::newRow("text beside HTML") << QStringLiteral("text and HTML") << true << QStringLiteral("plain");
}

void MainWindowTest::onlyTextIsPastedOrDropped()
{
    QFETCH(QString, kind);
    QFETCH(bool, dropAccepted);
    QFETCH(QString, taken);
    const QString typed = QStringLiteral("typed module");
    auto* text = child<QPlainTextEdit>("Text1");
    QClipboard* clipboard = QApplication::clipboard();


    // Ctrl+V over the whole text: what is not taken leaves it as it was.
    text->setFocus();
    text->setPlainText(typed);
    handToTheClipboard(kind, QClipboard::Clipboard);
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(text->toPlainText(), taken.isNull() ? typed : taken);

    // A drop at the start of the text.
    text->setPlainText(typed);
    const std::unique_ptr<QMimeData> dragged(offered(kind));
    QMimeData none;
    const QMimeData* data = dragged ? dragged.get() : &none;
    const QPoint start(1, 1);
    QDragEnterEvent enter(start, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &enter);
    QCOMPARE(enter.isAccepted(), dropAccepted);
    QDropEvent drop(QPointF(start), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &drop);
    QCOMPARE(text->toPlainText(), taken.isNull() ? typed : taken + typed);

    // A middle click, where the system has a selection to paste (X11).
    if (clipboard->supportsSelection()) {
        text->setPlainText(typed);
        text->moveCursor(QTextCursor::End);
        handToTheClipboard(kind, QClipboard::Selection);
        QTest::mouseClick(text->viewport(), Qt::MiddleButton, Qt::NoModifier, start);
        QCOMPARE(text->toPlainText(), taken.isNull() ? typed : taken + typed);
    }
    clipboard->clear(QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->clear(QClipboard::Selection);
    QVERIFY(window());
}

void MainWindowTest::failedSaveNamesTheFileAndKeepsTheText()
{
    const QString path = folder_.filePath(QStringLiteral("no such folder/c1a0.zq"));
    SeenMessage message;
    whenModalAppears([&](QWidget* modal) {
        dismissNextMessage(message);
        auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // The dialog itself refuses a missing folder; take the name as a
        // desktop's own dialog would hand it over.
        name->setText(path);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->QDialog::accept(); }, Qt::QueuedConnection);
    });
    child<QPushButton>("Command5")->click();

    QCOMPARE(message.title, QStringLiteral("An Error has Occurred"));
    QCOMPARE(message.text, QStringLiteral("Could not save \"%1\": No such file or directory").arg(path));
    QCOMPARE(child<QPlainTextEdit>("Text1")->toPlainText(),
             QStringLiteral("FILE NAME MUST BE THE SAME AS \nTHE MAP NAME\nie c1a0.bsp - c1a0.zq\n"));
}

void MainWindowTest::theWaitCursorShowsWhileTheTextIsWritten_data()
{
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<QString>("message");
    QTest::newRow("saved") << false << QStringLiteral("Saved \"%1\", but 1 character could not be written");
    QTest::newRow("the write fails") << true << QStringLiteral("Could not save \"%1\": the test failed the write");
}

void MainWindowTest::theWaitCursorShowsWhileTheTextIsWritten()
{
    QFETCH(bool, writeFails);
    QFETCH(QString, message);
    // The override cursor's shape at each step, -1 for none.
    zq::testing::SaveWatch<int> watch(*platform_, [] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor ? int(cursor->shape()) : -1;
    });
    watch.failWrites = writeFails;
    form_.reset();
    Form1 form(watch, [] {});
    form.Show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    makeActive(window());
    child<QPlainTextEdit>("Text1")->setPlainText(QStringLiteral("a line of the module\n").repeated(10000)
                                                 + QStringLiteral("\U0001F600"));

    SeenMessage seen;
    answerSaveDialogWith(QStringLiteral("busy.zq"), &seen);
    child<QPushButton>("Command5")->click();

    QVERIFY2(seen.text.startsWith(message.arg(folder_.filePath(QStringLiteral("busy.zq")))), qPrintable(seen.text));
    QCOMPARE(watch.atDialog, std::vector<int>({-1, -1}));
    QVERIFY(!watch.atWrites.empty());
    for (const int shape : watch.atWrites)
        QCOMPARE(shape, int(Qt::WaitCursor));
    QCOMPARE(watch.atMessages, std::vector<int>({-1}));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void MainWindowTest::escapeAndTheHiddenButtonPressNothing()
{
    bool modalAppeared = false;
    QPointer<QTimer> watch = whenModalAppears([&modalAppeared](QWidget* modal) {
        modalAppeared = true;
        modal->close();
    });
    QTest::keyClick(child<QWidget>("Command5"), Qt::Key_Escape);
    auto* hidden = child<QPushButton>("Command9");
    hidden->setFocus();
    QTest::keyClick(hidden, Qt::Key_Return);
    QTest::keyClick(hidden, Qt::Key_Space);
    QTest::qWait(50);
    QVERIFY(!modalAppeared);
    QVERIFY(window());
    QCOMPARE(aboutRequests_, 0);
    delete watch;
}

void MainWindowTest::enterInTheTextBoxIsANewLine()
{
    auto* text = child<QPlainTextEdit>("Text1");
    text->setFocus();
    text->setPlainText(QStringLiteral("ab"));
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("c"));
    QCOMPARE(text->toPlainText(), QStringLiteral("ab\nc"));
    QCOMPARE(QApplication::focusWidget(), text);
}

void MainWindowTest::questionMarkCallsForTheAboutBox()
{
    child<QPushButton>("Command1")->click();
    QCOMPARE(aboutRequests_, 1);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
