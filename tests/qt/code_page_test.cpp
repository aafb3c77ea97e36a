#include "qt_code_page.h"

#include <QTest>

using zq::qt::decodeFromCodeSet;
using zq::qt::encodeToCodeSet;

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void utf8AgreesWithQtForWellFormedText();
    void decodes();
};

void CodePageTest::encodes_data()
{
    QTest::addColumn<QByteArray>("codeSet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("utf-8 ascii") << QByteArray("UTF-8") << QStringLiteral("c1a0\r\n") << QByteArray("c1a0\r\n");
    QTest::newRow("utf-8 two, three and four bytes")
        << QByteArray("UTF-8") << QStringLiteral("\u00e9\u20ac\U0001F600") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    QTest::newRow("utf-8 long ascii runs around other characters")
        << QByteArray("UTF-8") << QString(37, u'a') + QStringLiteral("\u00e9") + QString(20, u'b') + QChar(0xD800)
        << QByteArray(37, 'a') + "\xc3\xa9" + QByteArray(20, 'b') + "?";
    QTest::newRow("utf-8 unpaired surrogates")
        << QByteArray("UTF-8") << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00) << QByteArray("?a?");
    QTest::newRow("utf-8 high surrogate at the end") << QByteArray("UTF-8") << QStringLiteral("a") + QChar(0xD83D)
                                                     << QByteArray("a?");
    QTest::newRow("latin-1 representable") << QByteArray("ISO-8859-1") << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9");
    QTest::newRow("latin-1 one ? per character")
        << QByteArray("ISO-8859-1") << QStringLiteral("5\u20ac \U0001F600!") << QByteArray("5? ?!");
    QTest::newRow("latin-1 unpaired surrogate") << QByteArray("ISO-8859-1") << QStringLiteral("a") + QChar(0xDC00)
                                                << QByteArray("a?");
    QTest::newRow("ascii, the C locale") << QByteArray("ANSI_X3.4-1968") << QStringLiteral("caf\u00e9")
                                         << QByteArray("caf?");
    QTest::newRow("unknown code set falls back to ascii") << QByteArray("NO-SUCH-SET") << QStringLiteral("\u00e9a")
                                                          << QByteArray("?a");
}

void CodePageTest::encodes()
{
    QFETCH(QByteArray, codeSet);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    std::string out = "kept:";
    encodeToCodeSet(codeSet.toStdString(), text.toStdU16String(), out);
    QCOMPARE(QByteArray::fromStdString(out), "kept:" + expected);
}

void CodePageTest::utf8AgreesWithQtForWellFormedText()
{
    QString text;
    for (char32_t c = 1; c < 0x30000; c += 7)
        if (c < 0xD800 || c > 0xDFFF)
            text += QString::fromUcs4(&c, 1);
    std::string out;
    encodeToCodeSet("UTF-8", text.toStdU16String(), out);
    QCOMPARE(QByteArray::fromStdString(out), text.toUtf8());
}

void CodePageTest::decodes()
{
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("UTF-8", "/usr/bin/caf\xc3\xa9")),
             QStringLiteral("/usr/bin/caf\u00e9"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("ISO-8859-1", "caf\xe9")), QStringLiteral("caf\u00e9"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("UTF-8", "a\xff" "b")), QStringLiteral("a\ufffd" "b"));
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "code_page_test.moc"
