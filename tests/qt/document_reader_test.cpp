// The text box's reader against Qt's own copy of the document's text: the
// same units, separators as LF, after the edits a user makes.
#include "qt_document_reader.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <random>

namespace {

constexpr qsizetype kPieceUnits = 64 * 1024;

void type(QPlainTextEdit& edit, const QString& text)
{
    QTest::keyClicks(&edit, text);
}

void moveTo(QPlainTextEdit& edit, int position, int anchor = -1)
{
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0)
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
}

// Lines of ordinary module text, some long, with the odd character beyond
// ASCII and beyond the 16-bit range.
QString lines(qsizetype units)
{
    QString text;
    for (int line = 0; text.size() < units; ++line) {
        text += QStringLiteral("Line %1: Talvor comms to all units, hold position").arg(line);
        if (line % 7 == 0)
            text += QStringLiteral(" caf\u00e9 \u00a0\U0001F600 ") + QString(300, u'x');
        text += u'\n';
    }
    text.truncate(units);
    return text;
}

// A document's raw text as the reader gives it: each separator a LF.
QString asRead(QString raw)
{
    return raw.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
}

struct Case {
    const char* name;
    void (*edit)(QPlainTextEdit&);
    // A unit the document must hold afterwards, so the case tests what it
    // names; 0 for none.
    char16_t holds = 0;
};

const Case kCases[] = {
    {"empty document", [](QPlainTextEdit&) {}},
    {"typed", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("c1a0 module"));
         QTest::keyClick(&edit, Qt::Key_Return);
         type(edit, QStringLiteral("\tsecond line "));
         QTest::keyClick(&edit, Qt::Key_Return);
         QTest::keyClick(&edit, Qt::Key_Return);
     }},
    {"Shift+Enter is a line separator", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("one"));
         QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
         type(edit, QStringLiteral("two"));
         QTest::keyClick(&edit, Qt::Key_Return);
         QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
     }, u'\u2028'},
    {"pasted", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("before "));
         QApplication::clipboard()->setText(QStringLiteral("pasted\nlines\r\nwith CR LF\rand CR\u2029and PS\u2028and LS"));
         edit.paste();
         type(edit, QStringLiteral(" after"));
     }, u'\u2028'},
    {"deleted", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("abc"));
         QTest::keyClick(&edit, Qt::Key_Return);
         type(edit, QStringLiteral("def"));
         QTest::keyClick(&edit, Qt::Key_Backspace);
         QTest::keyClick(&edit, Qt::Key_Home);
         QTest::keyClick(&edit, Qt::Key_Backspace); // joins the lines
         QTest::keyClick(&edit, Qt::Key_Delete);
     }},
    {"selected and replaced", [](QPlainTextEdit& edit) {
         edit.setPlainText(QStringLiteral("first line\nsecond line\nthird line"));
         moveTo(edit, 20, 6); // "line\nsecond l"
         type(edit, QStringLiteral("LINE"));
         QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
     }},
    {"undone and redone", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("kept"));
         QTest::keyClick(&edit, Qt::Key_Return);
         moveTo(edit, 2);
         type(edit, QStringLiteral("undone"));
         edit.undo();
         moveTo(edit, 0);
         type(edit, QStringLiteral("redone "));
         edit.undo();
         edit.redo();
     }},
    {"cleared", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("gone"));
         QTest::keyClick(&edit, Qt::Key_Return);
         edit.clear();
     }},
    {"cleared and typed again", [](QPlainTextEdit& edit) {
         edit.setPlainText(lines(3 * kPieceUnits));
         edit.clear();
         type(edit, QStringLiteral("new"));
     }},
    {"edit in the middle of a text longer than a piece", [](QPlainTextEdit& edit) {
         edit.setPlainText(lines(3 * kPieceUnits + 123));
         moveTo(edit, static_cast<int>(kPieceUnits) - 2);
         type(edit, QStringLiteral("across the piece"));
         QTest::keyClick(&edit, Qt::Key_Return);
         moveTo(edit, static_cast<int>(2 * kPieceUnits) + 5, static_cast<int>(kPieceUnits) + 7);
         QTest::keyClick(&edit, Qt::Key_Delete);
     }},
    {"one line longer than a piece", [](QPlainTextEdit& edit) {
         edit.setPlainText(QString(2 * kPieceUnits + 17, u'a') + QStringLiteral("\u00a0end"));
         moveTo(edit, static_cast<int>(kPieceUnits));
         QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
         type(edit, QStringLiteral("b"));
     }, u'\u2028'},
    {"many small inserts out of order", [](QPlainTextEdit& edit) {
         static const QString kBits[] = {QStringLiteral("a"), QStringLiteral("bc\n"), QStringLiteral("\u2028"),
                                         QStringLiteral("\u00a0"), QStringLiteral("\U0001F600"),
                                         QStringLiteral("\n\n"), QStringLiteral("word ")};
         std::minstd_rand random(12345);
         QTextCursor cursor(edit.document());
         for (int i = 0; i < 4000; ++i) {
             const int length = edit.document()->characterCount() - 1;
             cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(length + 1)));
             cursor.insertText(kBits[random() % std::size(kBits)]);
         }
         // A large paste among the small edits, then more small ones.
         cursor.setPosition(edit.document()->characterCount() / 2);
         cursor.insertText(lines(kPieceUnits + 999));
         for (int i = 0; i < 500; ++i) {
             const int length = edit.document()->characterCount() - 1;
             cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(length)));
             cursor.deleteChar();
         }
     }},
    {"no-break spaces and other characters kept", [](QPlainTextEdit& edit) {
         type(edit, QStringLiteral("a\u00a0b \u00a0\u00a0"));
         QApplication::clipboard()->setText(QStringLiteral("\u00a0\t\u200b\ufeff\u00ad\U0001F600\u00e9"));
         edit.paste();
     }, u'\u00a0'},
};

} // namespace

class DocumentReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsTheDocumentsText_data();
    void readsTheDocumentsText();
    void aReaderLeftHalfWayLetsTheDocumentBeEditedAndReadAgain();
};

void DocumentReaderTest::readsTheDocumentsText_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i)
        QTest::newRow(kCases[i].name) << i;
}

void DocumentReaderTest::readsTheDocumentsText()
{
    QFETCH(int, index);
    QPlainTextEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    kCases[index].edit(edit);

    const QString raw = edit.document()->toRawText();
    if (kCases[index].holds)
        QVERIFY2(raw.contains(QChar(kCases[index].holds)), "the edits did not give the document that character");
    const QString expected = asRead(raw);

    std::u16string read;
    int pieces = 0;
    const std::unique_ptr<zq::TextReader> reader = zq::qt::readDocument(edit.document());
    std::u16string_view piece;
    while (reader->next(piece)) {
        QVERIFY2(!piece.empty(), "an empty piece before the end");
        QVERIFY2(piece.size() <= static_cast<std::size_t>(kPieceUnits), "a piece longer than 64 Ki units");
        read += piece;
        ++pieces;
    }
    QVERIFY2(!reader->next(piece), "a piece after the end");
    QCOMPARE(QString::fromStdU16String(read), expected);
    // Full pieces: the number the length needs.
    QCOMPARE(pieces, static_cast<int>((expected.size() + kPieceUnits - 1) / kPieceUnits));
}

// A save that fails after its first piece drops the reader while it still
// walks ahead; the box must then be the user's again, whole.
void DocumentReaderTest::aReaderLeftHalfWayLetsTheDocumentBeEditedAndReadAgain()
{
    QPlainTextEdit edit;
    edit.setPlainText(lines(20 * kPieceUnits));
    std::u16string_view piece;
    for (int dropAfter = 0; dropAfter < 3; ++dropAfter) {
        const std::unique_ptr<zq::TextReader> reader = zq::qt::readDocument(edit.document());
        for (int i = 0; i < dropAfter; ++i)
            QVERIFY(reader->next(piece));
    }

    QTextCursor cursor(edit.document());
    cursor.insertText(QStringLiteral("edited\n"));
    std::u16string read;
    const std::unique_ptr<zq::TextReader> reader = zq::qt::readDocument(edit.document());
    while (reader->next(piece))
        read += piece;
    QCOMPARE(QString::fromStdU16String(read), asRead(edit.document()->toRawText()));
}

QTEST_MAIN(DocumentReaderTest)
#include "document_reader_test.moc"
