// The Qt backend's text output against a real file system: what lands on
// disk, what a failure leaves behind, and the reason the user is told.

#include "main_window/module_text_writer.h"
#include "qt_output_file.h"
#include "qt_platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set by a test to make every fdatasync fail with this error: a device that
// reports a lost write only when asked to sync. Qt itself ignores the result.
int fdatasyncError = 0;

} // namespace

extern "C" int fdatasync(int fd)
{
    if (fdatasyncError != 0) {
        errno = fdatasyncError;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using zq::Text;

Text toText(const QString& text)
{
    return text.toStdU16String();
}

QString fromText(const Text& text)
{
    return QString::fromStdU16String(text);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable: " + file.errorString().toUtf8() + ">";
    return file.readAll();
}

void putFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(content), content.size());
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

void setMode(const QString& path, mode_t mode)
{
    QVERIFY2(::chmod(QFile::encodeName(path).constData(), mode) == 0, std::strerror(errno));
}

void makeLink(const QString& linkPath, const QString& target)
{
    QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0,
             std::strerror(errno));
}

QString linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, static_cast<int>(size)));
}

// Everything under root, one line per entry: its name, its kind and mode, and
// what it holds. Two equal snapshots mean nothing was added, removed,
// replaced or changed.
QStringList snapshot(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const mode_t mode = modeOf(path);
        QString line = QDir(root).relativeFilePath(path) + QLatin1Char(' ') + QString::number(mode, 8);
        if (S_ISLNK(mode))
            line += QLatin1String(" -> ") + linkText(path);
        else if (S_ISREG(mode))
            line += QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(contentOf(path), QCryptographicHash::Sha256).toHex());
        lines << line;
    }
    lines.sort();
    return lines;
}

QStringList names(const QString& root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(root).relativeFilePath(it.next());
    result.sort();
    return result;
}

QString lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("line %1 of the module\n").arg(i);
    return text;
}

QByteArray withCrLf(const QString& text)
{
    QByteArray bytes = text.toLatin1();
    bytes.replace("\n", "\r\n");
    return bytes;
}

const QByteArray kOldContent = "old content\r\nkept on failure\r\n";

// A device that stops taking bytes at its atCall-th write: it takes only half
// of them (short) or none (fail), leaving error in errno as a failing
// write(2) would.
class FaultySaveFile final : public QSaveFile {
public:
    enum class Fault { Short, Fail };

    FaultySaveFile(const QString& name, Fault fault, int atCall, int error)
        : QSaveFile(name), fault_(fault), atCall_(atCall), error_(error)
    {
    }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        if (++calls_ != atCall_)
            return QSaveFile::writeData(data, len);
        const qint64 written = fault_ == Fault::Short ? QSaveFile::writeData(data, len / 2) : -1;
        errno = error_;
        return written;
    }

private:
    Fault fault_;
    int atCall_;
    int error_;
    int calls_ = 0;
};

// The real backend, except that output files come from makeFile.
class SeamPlatform final : public zq::Platform {
public:
    using MakeFile = std::function<std::unique_ptr<QSaveFile>(const QString&)>;

    SeamPlatform(zq::Platform& real, MakeFile makeFile) : real_(real), makeFile_(std::move(makeFile)) {}

    zq::Window& createWindow(const zq::FormRecord& form, zq::WindowEvents& events) override
    {
        return real_.createWindow(form, events);
    }
    void messageBox(const Text& text, const std::optional<Text>& title) override { real_.messageBox(text, title); }
    zq::SaveDialogResult saveFileDialog(const zq::SaveDialogPresets& presets, zq::Window& owner) override
    {
        return real_.saveFileDialog(presets, owner);
    }
    bool toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const override
    {
        return real_.toAnsi(text, out, replaced, reason);
    }
    Text fromAnsi(std::string_view bytes) const override { return real_.fromAnsi(bytes); }
    zq::OpenResult openOutputFile(const Text& path) override
    {
        return zq::qt::openOutputFile(makeFile_(fromText(path)));
    }
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 zq::RegistryKey& key) override
    {
        return real_.openKey(root, subKey, options, access, key);
    }
    long queryValue(zq::RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                    std::uint32_t& size) override
    {
        return real_.queryValue(key, valueName, type, data, size);
    }
    long closeKey(zq::RegistryKey key) override { return real_.closeKey(key); }
    bool fileExists(const Text& path) const override { return real_.fileExists(path); }
    zq::StartResult startProgram(const Text& path) override { return real_.startProgram(path); }
    int run() override { return real_.run(); }

private:
    zq::Platform& real_;
    MakeFile makeFile_;
};

// A reason the user can act on: the system's own words, never a placeholder.
void verifyRealReason(const QString& reason, int expectedError)
{
    if (expectedError != 0)
        QCOMPARE(reason, systemReason(expectedError));
    QVERIFY2(!reason.trimmed().isEmpty(), "the reason is empty");
    QVERIFY2(reason != QLatin1String("Unknown error"), "the reason is \"Unknown error\"");
}

enum class Refused { Folder, LinkToFolder, Fifo, MissingFolder, ParentIsFile, LinkLoop };
enum class Denied { UnwritableFolderNewFile, UnwritableFolderExistingFile, ReadOnlyFile, UnsearchableFolder };
enum class Fault { ShortWrite, FailingWrite, FailingSync };

} // namespace

Q_DECLARE_METATYPE(Refused)
Q_DECLARE_METATYPE(Denied)
Q_DECLARE_METATYPE(Fault)

class OutputFileTest : public QObject {
    Q_OBJECT

private:
    bool save(zq::Platform& platform, const QString& path, const QString& text, QString& reason,
              std::size_t pieceUnits = 64 * 1024)
    {
        zq::CopiedTextReader reader(text.toStdU16String());
        const zq::WriteResult result = zq::writeModuleText(platform, toText(path), reader, pieceUnits);
        reason = fromText(result.reason);
        return result.written;
    }

    int argc_ = 0;
    std::unique_ptr<zq::qt::QtPlatform> platform_;

private slots:
    void initTestCase()
    {
        platform_ = std::make_unique<zq::qt::QtPlatform>(argc_, nullptr, u"Output file test");
        // The expected bytes below are ASCII: any locale's code set keeps them.
        std::string probe;
        std::size_t replaced = 0;
        Text reason;
        QVERIFY(platform_->toAnsi(u"a\r\n", probe, replaced, reason));
        QCOMPARE(QByteArray::fromStdString(probe), QByteArray("a\r\n"));
    }

    void cleanup() { fdatasyncError = 0; }

    void writesTheText_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pieceUnits");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray none;
        const int whole = 64 * 1024;
        QTest::newRow("empty text, new file") << none << QString() << whole << QByteArray("");
        QTest::newRow("empty text over an old file") << kOldContent << QString() << whole << QByteArray("");
        QTest::newRow("no line break") << none << QStringLiteral("c1a0") << whole << QByteArray("c1a0");
        QTest::newRow("LF becomes CR LF") << none << QStringLiteral("a\nb\n\n") << whole
                                          << QByteArray("a\r\nb\r\n\r\n");
        QTest::newRow("CR LF stays as it is") << none << QStringLiteral("a\r\nb") << whole << QByteArray("a\r\nb");
        QTest::newRow("CR LF split between pieces") << none << QStringLiteral("ab\r\ncd\n") << 3
                                                    << QByteArray("ab\r\ncd\r\n");
        QTest::newRow("shorter text over a longer old file") << kOldContent << QStringLiteral("new\n") << whole
                                                             << QByteArray("new\r\n");
        // Past Qt's 16 KiB write buffer and past one piece.
        const QString large = lines(12000);
        QTest::newRow("large text in many pieces") << kOldContent << large << whole << withCrLf(large);
    }

    void writesTheText()
    {
        QFETCH(QByteArray, old);
        QFETCH(QString, text);
        QFETCH(int, pieceUnits);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        if (!old.isNull())
            putFile(target, old);

        QString reason;
        QVERIFY2(save(*platform_, target, text, reason, static_cast<std::size_t>(pieceUnits)), qPrintable(reason));
        QCOMPARE(contentOf(target), expected);
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
    }

    void keepsPermissions_data()
    {
        QTest::addColumn<int>("oldMode"); // -1: no old file
        QTest::newRow("new file") << -1;
        QTest::newRow("0640") << 0640;
        QTest::newRow("0600") << 0600;
        QTest::newRow("0755") << 0755;
        QTest::newRow("0604") << 0604;
    }

    void keepsPermissions()
    {
        QFETCH(int, oldMode);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        mode_t expected = 0;
        if (oldMode < 0) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            expected = 0666 & ~mask;
        } else {
            putFile(target, kOldContent);
            setMode(target, static_cast<mode_t>(oldMode));
            expected = static_cast<mode_t>(oldMode);
        }

        QString reason;
        QVERIFY2(save(*platform_, target, QStringLiteral("text\n"), reason), qPrintable(reason));
        QCOMPARE(contentOf(target), QByteArray("text\r\n"));
        const mode_t mode = modeOf(target);
        QVERIFY(S_ISREG(mode));
        QCOMPARE(QString::number(mode & 07777, 8), QString::number(expected, 8));
    }

    // A shared file keeps who may use it: its owner and group.
    void keepsOwner()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        const uid_t owner = 65534;
        const gid_t group = 65534;
        QVERIFY2(::chown(QFile::encodeName(target).constData(), owner, group) == 0, std::strerror(errno));
        setMode(target, 0640);

        QString reason;
        QVERIFY2(save(*platform_, target, QStringLiteral("text\n"), reason), qPrintable(reason));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_uid, owner);
        QCOMPARE(info.st_gid, group);
        QCOMPARE(QString::number(info.st_mode & 07777, 8), QStringLiteral("640"));
    }

    void followsLinks_data()
    {
        QTest::addColumn<QStringList>("links"); // "link=its text", saved through the first
        QTest::addColumn<QString>("target");    // where the content must land
        QTest::addColumn<bool>("targetExists");

        QTest::newRow("link beside its file") << QStringList{QStringLiteral("c1a0.zq=real.zq")}
                                              << QStringLiteral("real.zq") << true;
        QTest::newRow("link into another folder") << QStringList{QStringLiteral("a/c1a0.zq=../b/real.zq")}
                                                  << QStringLiteral("b/real.zq") << true;
        QTest::newRow("chain of links")
            << QStringList{QStringLiteral("c1a0.zq=second.zq"), QStringLiteral("second.zq=b/real.zq")}
            << QStringLiteral("b/real.zq") << true;
        QTest::newRow("dangling link") << QStringList{QStringLiteral("c1a0.zq=b/new.zq")}
                                       << QStringLiteral("b/new.zq") << false;
    }

    void followsLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, target);
        QFETCH(bool, targetExists);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("b")));
        if (targetExists) {
            putFile(dir.filePath(target), kOldContent);
            setMode(dir.filePath(target), 0640);
        }
        for (const QString& link : links) {
            const QStringList parts = link.split(QLatin1Char('='));
            makeLink(dir.filePath(parts[0]), parts[1]);
        }
        QStringList expectedNames = names(dir.path());
        if (!targetExists) {
            expectedNames << target;
            expectedNames.sort();
        }

        const QString savedThrough = dir.filePath(links.first().section(QLatin1Char('='), 0, 0));
        QString reason;
        QVERIFY2(save(*platform_, savedThrough, QStringLiteral("through a link\n"), reason), qPrintable(reason));

        for (const QString& link : links) {
            const QStringList parts = link.split(QLatin1Char('='));
            QVERIFY2(S_ISLNK(modeOf(dir.filePath(parts[0]))), qPrintable(parts[0] + " is no longer a link"));
            QCOMPARE(linkText(dir.filePath(parts[0])), parts[1]);
        }
        QCOMPARE(contentOf(dir.filePath(target)), QByteArray("through a link\r\n"));
        if (targetExists)
            QCOMPARE(QString::number(modeOf(dir.filePath(target)) & 07777, 8), QStringLiteral("640"));
        QCOMPARE(names(dir.path()), expectedNames);
    }

    void refusesTarget_data()
    {
        QTest::addColumn<Refused>("kind");
        QTest::addColumn<int>("error"); // the reason's errno; 0: any real reason

        QTest::newRow("target is a folder") << Refused::Folder << EISDIR;
        QTest::newRow("target is a link to a folder") << Refused::LinkToFolder << EISDIR;
        QTest::newRow("target is a fifo") << Refused::Fifo << 0;
        QTest::newRow("folder does not exist") << Refused::MissingFolder << ENOENT;
        QTest::newRow("folder is a file") << Refused::ParentIsFile << ENOTDIR;
        QTest::newRow("target is a link loop") << Refused::LinkLoop << ELOOP;
    }

    void refusesTarget()
    {
        QFETCH(Refused, kind);
        QFETCH(int, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("c1a0.zq"));
        QString target = name;
        putFile(dir.filePath(QStringLiteral("beside.zq")), kOldContent);
        int fifoReader = -1;
        auto closeReader = qScopeGuard([&] {
            if (fifoReader >= 0)
                ::close(fifoReader);
        });
        switch (kind) {
        case Refused::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("c1a0.zq")));
            putFile(name + QLatin1String("/inside.zq"), kOldContent);
            break;
        case Refused::LinkToFolder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("maps")));
            putFile(dir.filePath(QStringLiteral("maps/inside.zq")), kOldContent);
            makeLink(name, QStringLiteral("maps"));
            break;
        case Refused::Fifo:
            QVERIFY2(::mkfifo(QFile::encodeName(name).constData(), 0644) == 0, std::strerror(errno));
            // With a reader present, a wrong open for writing would not hang
            // the test; what it wrote is then found below.
            fifoReader = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY2(fifoReader >= 0, std::strerror(errno));
            break;
        case Refused::MissingFolder:
            target = dir.filePath(QStringLiteral("missing/c1a0.zq"));
            break;
        case Refused::ParentIsFile:
            target = dir.filePath(QStringLiteral("beside.zq/c1a0.zq"));
            break;
        case Refused::LinkLoop:
            makeLink(name, QStringLiteral("loop.zq"));
            makeLink(dir.filePath(QStringLiteral("loop.zq")), QStringLiteral("c1a0.zq"));
            break;
        }
        const QStringList before = snapshot(dir.path());

        QString reason;
        QVERIFY(!save(*platform_, target, QStringLiteral("new\n"), reason));
        verifyRealReason(reason, error);
        QCOMPARE(snapshot(dir.path()), before);
        if (fifoReader >= 0) {
            char byte = 0;
            QCOMPARE(::read(fifoReader, &byte, 1), ssize_t(0));
        }
    }

    void failsCleanly_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("atCall"); // the write that fails
        QTest::addColumn<int>("error");  // errno the fault leaves; 0: none
        QTest::addColumn<bool>("oldFile");

        QTest::newRow("short write, first piece") << Fault::ShortWrite << 1 << ENOSPC << true;
        QTest::newRow("short write, later piece") << Fault::ShortWrite << 3 << ENOSPC << true;
        QTest::newRow("short write, last piece") << Fault::ShortWrite << 4 << ENOSPC << true;
        QTest::newRow("short write, new file") << Fault::ShortWrite << 2 << ENOSPC << false;
        QTest::newRow("short write, no errno") << Fault::ShortWrite << 2 << 0 << true;
        QTest::newRow("failing write, first piece") << Fault::FailingWrite << 1 << EIO << true;
        QTest::newRow("failing write, later piece") << Fault::FailingWrite << 3 << EIO << true;
        QTest::newRow("failing write, new file") << Fault::FailingWrite << 2 << EIO << false;
        QTest::newRow("failing write, no errno") << Fault::FailingWrite << 2 << 0 << true;
        QTest::newRow("failing fdatasync") << Fault::FailingSync << 0 << EIO << true;
        QTest::newRow("failing fdatasync, new file") << Fault::FailingSync << 0 << ENOSPC << false;
    }

    void failsCleanly()
    {
        QFETCH(Fault, fault);
        QFETCH(int, atCall);
        QFETCH(int, error);
        QFETCH(bool, oldFile);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        if (oldFile) {
            putFile(target, kOldContent);
            setMode(target, 0640);
        }
        const QStringList before = snapshot(dir.path());

        SeamPlatform platform(*platform_, [&](const QString& path) -> std::unique_ptr<QSaveFile> {
            if (fault == Fault::FailingSync)
                return std::make_unique<QSaveFile>(path);
            return std::make_unique<FaultySaveFile>(
                path, fault == Fault::ShortWrite ? FaultySaveFile::Fault::Short : FaultySaveFile::Fault::Fail, atCall,
                error);
        });
        if (fault == Fault::FailingSync)
            fdatasyncError = error;

        // Four pieces of 1000 units each.
        QString reason;
        QVERIFY(!save(platform, target, QString(4000, QLatin1Char('z')), reason, 1000));
        fdatasyncError = 0;
        verifyRealReason(reason, error);
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Root may write anywhere: run_unprivileged.sh runs these as nobody.
    void refusesWithoutRights_data()
    {
        QTest::addColumn<Denied>("kind");
        QTest::newRow("unwritable folder, new file") << Denied::UnwritableFolderNewFile;
        QTest::newRow("unwritable folder, old file") << Denied::UnwritableFolderExistingFile;
        QTest::newRow("read-only old file") << Denied::ReadOnlyFile;
        QTest::newRow("folder without search right") << Denied::UnsearchableFolder;
    }

    void refusesWithoutRights()
    {
        if (::geteuid() == 0)
            QSKIP("root ignores file permissions: run_unprivileged.sh runs this as nobody");
        QFETCH(Denied, kind);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("maps"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("maps")));
        const QString target = folder + QLatin1String("/c1a0.zq");
        if (kind != Denied::UnwritableFolderNewFile)
            putFile(target, kOldContent);
        const QStringList before = snapshot(dir.path());

        QString restricted;
        mode_t restrictedMode = 0;
        switch (kind) {
        case Denied::UnwritableFolderNewFile:
        case Denied::UnwritableFolderExistingFile:
            restricted = folder;
            restrictedMode = 0555;
            break;
        case Denied::ReadOnlyFile:
            restricted = target;
            restrictedMode = 0444;
            break;
        case Denied::UnsearchableFolder:
            restricted = folder;
            restrictedMode = 0666;
            break;
        }
        const mode_t oldMode = modeOf(restricted) & 07777;
        setMode(restricted, restrictedMode);
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(restricted).constData(), oldMode); });

        QString reason;
        QVERIFY(!save(*platform_, target, QStringLiteral("new\n"), reason));
        verifyRealReason(reason, EACCES);

        restore.dismiss();
        setMode(restricted, oldMode);
        QCOMPARE(snapshot(dir.path()), before);
    }
};

QTEST_MAIN(OutputFileTest)
#include "output_file_test.moc"
