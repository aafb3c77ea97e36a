#include "qt_code_page.h"

#include <QTest>

using zq::qt::decodeFromCodeSet;
using zq::qt::encodeToCodeSet;

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void anUnknownCodeSetFailsWithTheReason();
    void utf8AgreesWithQtForWellFormedText();
    void decodes();
};

void CodePageTest::encodes_data()
{
    QTest::addColumn<QByteArray>("codeSet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("replaced");

    QTest::newRow("utf-8 ascii") << QByteArray("UTF-8") << QStringLiteral("c1a0\r\n") << QByteArray("c1a0\r\n") << 0;
    QTest::newRow("utf-8 two, three and four bytes")
        << QByteArray("UTF-8") << QStringLiteral("\u00e9\u20ac\U0001F600") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << 0;
    QTest::newRow("utf-8 long ascii runs around other characters")
        << QByteArray("UTF-8") << QString(37, u'a') + QStringLiteral("\u00e9") + QString(20, u'b') + QChar(0xD800)
        << QByteArray(37, 'a') + "\xc3\xa9" + QByteArray(20, 'b') + "?" << 1;
    QTest::newRow("utf-8 unpaired surrogates")
        << QByteArray("UTF-8") << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00) << QByteArray("?a?") << 2;
    QTest::newRow("utf-8 high surrogate at the end") << QByteArray("UTF-8") << QStringLiteral("a") + QChar(0xD83D)
                                                     << QByteArray("a?") << 1;
    QTest::newRow("latin-1 representable") << QByteArray("ISO-8859-1") << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9") << 0;
    QTest::newRow("latin-1 one ? per character")
        << QByteArray("ISO-8859-1") << QStringLiteral("5\u20ac \U0001F600!") << QByteArray("5? ?!") << 2;
    QTest::newRow("latin-1 unpaired surrogate") << QByteArray("ISO-8859-1") << QStringLiteral("a") + QChar(0xDC00)
                                                << QByteArray("a?") << 1;
    QTest::newRow("ascii, the C locale") << QByteArray("ANSI_X3.4-1968") << QStringLiteral("caf\u00e9")
                                         << QByteArray("caf?") << 1;
}

void CodePageTest::encodes()
{
    QFETCH(QByteArray, codeSet);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QFETCH(int, replaced);
    std::string out = "kept:";
    std::size_t counted = 0;
    std::u16string reason;
    QVERIFY(encodeToCodeSet(codeSet.toStdString(), text.toStdU16String(), out, counted, reason));
    QCOMPARE(QByteArray::fromStdString(out), "kept:" + expected);
    QCOMPARE(counted, std::size_t(replaced));
}

void CodePageTest::anUnknownCodeSetFailsWithTheReason()
{
    std::string out;
    std::size_t replaced = 0;
    std::u16string reason;
    QVERIFY(!encodeToCodeSet("NO-SUCH-SET", u"a", out, replaced, reason));
    QVERIFY2(QString::fromStdU16String(reason).contains(QLatin1String("NO-SUCH-SET")),
             qPrintable(QString::fromStdU16String(reason)));
}

void CodePageTest::utf8AgreesWithQtForWellFormedText()
{
    QString text;
    for (char32_t c = 1; c < 0x30000; c += 7)
        if (c < 0xD800 || c > 0xDFFF)
            text += QString::fromUcs4(&c, 1);
    std::string out;
    std::size_t replaced = 0;
    std::u16string reason;
    QVERIFY(encodeToCodeSet("UTF-8", text.toStdU16String(), out, replaced, reason));
    QCOMPARE(replaced, std::size_t(0));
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
