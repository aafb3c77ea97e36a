#include "qt_code_page.h"

#include <QTest>

using zq::qt::ansiCodePage;
using zq::qt::decodeFromCodeSet;
using zq::qt::encodeToCodeSet;

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void theLocaleChoosesTheAnsiCodePage_data();
    void theLocaleChoosesTheAnsiCodePage();
    void encodes_data();
    void encodes();
    void anUnknownCodeSetFailsWithTheReason();
    void utf8AgreesWithQtForWellFormedText();
    void decodes();
};

void CodePageTest::theLocaleChoosesTheAnsiCodePage_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<uint>("codePage");

    QTest::newRow("C") << QByteArray("C") << 1252u;
    QTest::newRow("POSIX") << QByteArray("POSIX") << 1252u;
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << 1252u;
    QTest::newRow("no locale name") << QByteArray("") << 1252u;
    QTest::newRow("en_US.UTF-8") << QByteArray("en_US.UTF-8") << 1252u;
    QTest::newRow("de_DE.UTF-8") << QByteArray("de_DE.UTF-8") << 1252u;
    QTest::newRow("a language without a code page: hi_IN") << QByteArray("hi_IN") << 1252u;
    QTest::newRow("a language without a code page: ka_GE.UTF-8") << QByteArray("ka_GE.UTF-8") << 1252u;
    QTest::newRow("pl_PL, its own character set") << QByteArray("pl_PL") << 1250u;
    QTest::newRow("ru_RU.UTF-8") << QByteArray("ru_RU.UTF-8") << 1251u;
    QTest::newRow("ru_RU.KOI8-R") << QByteArray("ru_RU.KOI8-R") << 1251u;
    QTest::newRow("uk_UA.UTF-8") << QByteArray("uk_UA.UTF-8") << 1251u;
    QTest::newRow("el_GR@euro") << QByteArray("el_GR@euro") << 1253u;
    QTest::newRow("tr_TR.UTF-8") << QByteArray("tr_TR.UTF-8") << 1254u;
    QTest::newRow("he_IL.UTF-8") << QByteArray("he_IL.UTF-8") << 1255u;
    QTest::newRow("ar_EG.UTF-8") << QByteArray("ar_EG.UTF-8") << 1256u;
    QTest::newRow("ar_MA") << QByteArray("ar_MA") << 1256u;
    QTest::newRow("lt_LT.UTF-8") << QByteArray("lt_LT.UTF-8") << 1257u;
    QTest::newRow("lv_LV") << QByteArray("lv_LV") << 1257u;
    QTest::newRow("et_EE.ISO-8859-15") << QByteArray("et_EE.ISO-8859-15") << 1257u;
    QTest::newRow("vi_VN") << QByteArray("vi_VN") << 1258u;
    QTest::newRow("th_TH.UTF-8") << QByteArray("th_TH.UTF-8") << 874u;
    QTest::newRow("ja_JP.eucJP") << QByteArray("ja_JP.eucJP") << 932u;
    QTest::newRow("zh_CN.GB18030") << QByteArray("zh_CN.GB18030") << 936u;
    QTest::newRow("zh_SG.UTF-8") << QByteArray("zh_SG.UTF-8") << 936u;
    QTest::newRow("ko_KR.EUC-KR") << QByteArray("ko_KR.EUC-KR") << 949u;
    QTest::newRow("zh_TW.UTF-8") << QByteArray("zh_TW.UTF-8") << 950u;
    QTest::newRow("zh_HK.UTF-8") << QByteArray("zh_HK.UTF-8") << 950u;
    // Written in two scripts: glibc names the other one as a modifier.
    QTest::newRow("sr_RS, Cyrillic") << QByteArray("sr_RS") << 1251u;
    QTest::newRow("sr_RS@latin") << QByteArray("sr_RS@latin") << 1250u;
    QTest::newRow("uz_UZ.UTF-8, Latin") << QByteArray("uz_UZ.UTF-8") << 1254u;
    QTest::newRow("uz_UZ@cyrillic") << QByteArray("uz_UZ@cyrillic") << 1251u;
    QTest::newRow("be_BY@latin, no code page") << QByteArray("be_BY@latin") << 1252u;
    QTest::newRow("pa_PK, Arabic script") << QByteArray("pa_PK") << 1256u;
    QTest::newRow("pa_IN, no code page") << QByteArray("pa_IN") << 1252u;
}

void CodePageTest::theLocaleChoosesTheAnsiCodePage()
{
    QFETCH(QByteArray, locale);
    QFETCH(uint, codePage);
    QCOMPARE(ansiCodePage(locale.toStdString()), codePage);
    // The code page must be one the converter has.
    std::string out;
    std::size_t replaced = 0;
    std::u16string reason;
    QVERIFY2(encodeToCodeSet("CP" + std::to_string(codePage), u"a", out, replaced, reason),
             qPrintable(QString::fromStdU16String(reason)));
}

void CodePageTest::encodes_data()
{
    QTest::addColumn<QByteArray>("codeSet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("replaced");

    QTest::newRow("ascii") << QByteArray("CP1252") << QStringLiteral("c1a0\r\n") << QByteArray("c1a0\r\n") << 0;
    QTest::newRow("Western, and one ? a character it lacks")
        << QByteArray("CP1252") << QStringLiteral("caf\u00e9 \u20ac \u03a9 \u0416!") << QByteArray("caf\xe9 \x80 ? ?!")
        << 2;
    QTest::newRow("long ascii runs around other characters")
        << QByteArray("CP1252") << QString(37, u'a') + QStringLiteral("\u00e9") + QString(20, u'b') + QChar(0xD800)
        << QByteArray(37, 'a') + "\xe9" + QByteArray(20, 'b') + "?" << 1;
    QTest::newRow("Cyrillic") << QByteArray("CP1251") << QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \u00e9")
                              << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2 ?") << 1;
    QTest::newRow("a surrogate pair is one ?") << QByteArray("CP1252") << QStringLiteral("a\U0001F600b")
                                               << QByteArray("a?b") << 1;
    QTest::newRow("unpaired surrogates")
        << QByteArray("CP1252") << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00) << QByteArray("?a?") << 2;
    QTest::newRow("high surrogate at the end") << QByteArray("CP1252") << QStringLiteral("a") + QChar(0xD83D)
                                               << QByteArray("a?") << 1;
    QTest::newRow("double bytes") << QByteArray("CP932") << QStringLiteral("a\u3042\u6f22\uff76")
                                  << QByteArray("a\x82\xa0\x8a\xbf\xb6") << 0;
    // The converter's best fits, which read back as other characters.
    QTest::newRow("no best fit: yen, wave dash, overline")
        << QByteArray("CP932") << QStringLiteral("\u00a5\u301c\u203e\uffe5\uff5e")
        << QByteArray("???\x81\x8f\x81\x60") << 3;
    // Written as a letter and a combining mark, which are two characters.
    QTest::newRow("no composition: Vietnamese") << QByteArray("CP1258") << QStringLiteral("\u1ebf\u00ea\u0301A\u0303")
                                                << QByteArray("?\xea\xec" "A\xde") << 1;
    QTest::newRow("no composition: Hebrew") << QByteArray("CP1255") << QStringLiteral("\ufb2a\u05e9\u05c1")
                                            << QByteArray("?\xf9\xd1") << 1;
    QTest::newRow("utf-8 pairs are characters") << QByteArray("UTF-8") << QStringLiteral("\u00e9\u20ac\U0001F600")
                                                << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << 0;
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
    // Every kind of character, one by one through the converter: codes of
    // several bytes are not taken for several characters.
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
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("CP1252", "/usr/bin/caf\xe9")),
             QStringLiteral("/usr/bin/caf\u00e9"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("CP932", "\x82\xa0")), QStringLiteral("\u3042"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("UTF-8", "a\xff" "b")), QStringLiteral("a\ufffd" "b"));
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "code_page_test.moc"
