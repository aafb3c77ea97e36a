#include "platform/platform.h"
#include "qt_code_page.h"
#include "qt_windows_code_pages.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using zq::qt::ansiCodePage;
using zq::qt::CodePageDifference;
using zq::qt::decodeFromCodeSet;
using zq::qt::encodeToCodeSet;
using zq::qt::windowsCodePageDifferences;

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void theLocaleChoosesTheAnsiCodePage_data();
    void theLocaleChoosesTheAnsiCodePage();
    void encodes_data();
    void encodes();
    void aCodeSetWithoutATableFailsWithTheReason_data();
    void aCodeSetWithoutATableFailsWithTheReason();
    void windowsDifferencesAreOneCodeEachInAnAnsiCodePage();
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
    // The code page must be one the converter has: a letter beyond ASCII
    // makes its table.
    std::string out;
    std::size_t replaced = 0;
    std::u16string reason;
    QVERIFY2(encodeToCodeSet("CP" + std::to_string(codePage), u"\u00e9", out, replaced, reason),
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
    QTest::newRow("a surrogate pair is one ?")
        << QByteArray("CP1252") << QStringLiteral("a\U0001F600b") << QByteArray("a?b") << 1;
    QTest::newRow("unpaired surrogates") << QByteArray("CP1252")
                                         << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00)
                                         << QByteArray("?a?") << 2;
    QTest::newRow("high surrogate at the end")
        << QByteArray("CP1252") << QStringLiteral("a") + QChar(0xD83D) << QByteArray("a?") << 1;
    QTest::newRow("double bytes") << QByteArray("CP932") << QStringLiteral("a\u3042\u6f22\uff76")
                                  << QByteArray("a\x82\xa0\x8a\xbf\xb6") << 0;
    // The converter's best fits, which read back as other characters.
    QTest::newRow("no best fit: yen, wave dash, overline")
        << QByteArray("CP932") << QStringLiteral("\u00a5\u301c\u203e\uffe5\uff5e") << QByteArray("???\x81\x8f\x81\x60")
        << 3;
    // Where Windows' tables hold codes glibc's lack or writes otherwise.
    QTest::newRow("1252: C1 controls") << QByteArray("CP1252") << QStringLiteral("\u0080\u0081\u008d\u008f\u0090\u009d")
                                       << QByteArray("?\x81\x8d\x8f\x90\x9d") << 1;
    QTest::newRow("1251: U+0098") << QByteArray("CP1251") << QStringLiteral("\u0098") << QByteArray("\x98") << 0;
    QTest::newRow("1255: U+05BA, private use for D9")
        << QByteArray("CP1255") << QStringLiteral("\u05ba\uf88d") << QByteArray("\xca\xd9") << 0;
    QTest::newRow("932: U+0080, private use for A0 and FD-FF")
        << QByteArray("CP932") << QStringLiteral("\u0080\uf8f0\uf8f1\uf8f3\uf8f4") << QByteArray("\x80\xa0\xfd\xff?")
        << 1;
    QTest::newRow("932: user-defined area, both ends")
        << QByteArray("CP932") << QStringLiteral("\ue000\ue757\ue758") << QByteArray("\xf0\x40\xf9\xfc?") << 1;
    QTest::newRow("936: user-defined areas, each end")
        << QByteArray("CP936") << QStringLiteral("\ue000\ue233\ue234\ue4c5\ue4c6\ue765\uf8f5")
        << QByteArray("\xaa\xa1\xaf\xfe\xf8\xa1\xfe\xfe\xa1\x40\xa7\xa0\xff") << 0;
    QTest::newRow("949: U+0080, user-defined areas")
        << QByteArray("CP949") << QStringLiteral("\u0080\ue000\ue05d\ue05e\ue0bb\ue0bc")
        << QByteArray("\x80\xc9\xa1\xc9\xfe\xfe\xa1\xfe\xfe?") << 1;
    QTest::newRow("950: box drawing as the second codes")
        << QByteArray("CP950") << QStringLiteral("\u2550\u255e\u2561\u256a")
        << QByteArray("\xf9\xf9\xf9\xe9\xf9\xeb\xf9\xea") << 0;
    QTest::newRow("950: user-defined areas, each end, FF")
        << QByteArray("CP950") << QStringLiteral("\ue000\ue03e\ue03f\ue310\ue311\ueeb7\ueeb8\uf6b0\uf8f8")
        << QByteArray("\xfa\x40\xfa\x7e\xfa\xa1\xfe\xfe\x8e\x40\xa0\xfe\x81\x40\x8d\xfe\xff") << 0;
    // Written as a letter and a combining mark, which are two characters.
    QTest::newRow("no composition: Vietnamese") << QByteArray("CP1258") << QStringLiteral("\u1ebf\u00ea\u0301A\u0303")
                                                << QByteArray("?\xea\xec"
                                                              "A\xde")
                                                << 1;
    QTest::newRow("no composition: Hebrew")
        << QByteArray("CP1255") << QStringLiteral("\ufb2a\u05e9\u05c1") << QByteArray("?\xf9\xd1") << 1;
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

void CodePageTest::aCodeSetWithoutATableFailsWithTheReason_data()
{
    QTest::addColumn<QByteArray>("codeSet");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unknown") << QByteArray("NO-SUCH-SET") << QStringLiteral("No conversion to NO-SUCH-SET: ");
    QTest::newRow("codes of three bytes") << QByteArray("UTF-8") << QStringLiteral("UTF-8 writes U+0800 in 3 bytes");
}

void CodePageTest::aCodeSetWithoutATableFailsWithTheReason()
{
    QFETCH(QByteArray, codeSet);
    QFETCH(QString, expected);
    std::string out = "kept";
    std::size_t replaced = 0;
    std::u16string reason;
    QVERIFY(!encodeToCodeSet(codeSet.toStdString(), u"a\u0416", out, replaced, reason));
    QVERIFY2(QString::fromStdU16String(reason).startsWith(expected), qPrintable(QString::fromStdU16String(reason)));
    QCOMPARE(out, std::string("kept"));
    // A pure-ASCII text needs no table.
    reason.clear();
    QVERIFY(encodeToCodeSet(codeSet.toStdString(), u"c1a0\r\n", out, replaced, reason));
    QCOMPARE(out, std::string("keptc1a0\r\n"));
    QCOMPARE(replaced, std::size_t(0));
}

void CodePageTest::windowsDifferencesAreOneCodeEachInAnAnsiCodePage()
{
    const unsigned pages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    std::map<unsigned, std::set<char16_t>> units;
    for (const CodePageDifference& row : windowsCodePageDifferences()) {
        const QString name = QStringLiteral("%1 U+%2").arg(row.codePage).arg(uint(row.firstUnit), 4, 16, QLatin1Char('0'));
        QVERIFY2(std::find(std::begin(pages), std::end(pages), row.codePage) != std::end(pages), qPrintable(name));
        QVERIFY2(row.count > 0 && row.firstUnit >= 0x80 && row.firstUnit + row.count - 1 <= 0xFFFF, qPrintable(name));
        for (unsigned k = 0; k < row.count; ++k) {
            const char16_t unit = static_cast<char16_t>(row.firstUnit + k);
            QVERIFY2(!zq::isSurrogate(unit) && units[row.codePage].insert(unit).second, qPrintable(name));
            // A code is one byte beyond ASCII, or a lead byte and a trail byte.
            const unsigned code = row.firstCode == 0 ? 0 : row.firstCode + k;
            QVERIFY2(code == 0 || (code >= 0x80 && code <= 0xFF) || (code >= 0x8140 && (code & 0xFF) >= 0x40),
                     qPrintable(name));
        }
    }
}

void CodePageTest::decodes()
{
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("CP1252", "/usr/bin/caf\xe9")),
             QStringLiteral("/usr/bin/caf\u00e9"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("CP932", "\x82\xa0")), QStringLiteral("\u3042"));
    QCOMPARE(QString::fromStdU16String(decodeFromCodeSet("UTF-8", "a\xff"
                                                                  "b")),
             QStringLiteral("a\ufffd"
                            "b"));
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "code_page_test.moc"
