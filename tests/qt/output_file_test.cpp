// The Qt backend's text output against a real file system: what lands on
// disk, what a failure leaves behind, and the reason the user is told.

#include "main_window/module_text_writer.h"
#include "qt_output_file.h"
#include "qt_platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A device that fails the save's calls on files inside one folder, set by a
// test. The system calls below stand in for the C library's; every call they
// do not fail goes to the kernel as it would have.
struct InjectedFault {
    enum class Call { None, Write, ShortWrite, SyncFile, SyncFolder, Rename, SetAttribute, Reserve, Overwrite, Kill };
    Call call = Call::None;
    int atCall = 1; // the write that fails first, counting from 1
    int error = 0;  // errno the failing call leaves
    QByteArray folder;
    QByteArray file; // Reserve, Overwrite, SyncFile: this file alone, when set
    bool noUnnamedFiles = false; // the filesystem has no O_TMPFILE, as vfat
    bool once = false; // Overwrite: only the first write fails
    int writes = 0;
    bool struck = false;
};
InjectedFault fault;

bool inFaultFolder(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path);
    return size > 0 && QByteArray(path, static_cast<int>(size)).startsWith(fault.folder + '/');
}

QByteArray pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path);
    return size > 0 ? QByteArray(path, static_cast<int>(size)) : QByteArray();
}

bool isFaultFile(int fd)
{
    return !fault.file.isEmpty() && pathOf(fd) == fault.file;
}

bool isFolder(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

int failWith(int error)
{
    errno = error;
    return -1;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using Call = InjectedFault::Call;
    if (fault.call == Call::Kill && fault.file.isEmpty() && inFaultFolder(fd))
        ::_exit(9);
    if ((fault.call == Call::Write || fault.call == Call::ShortWrite) && inFaultFolder(fd)) {
        if (fault.struck || ++fault.writes == fault.atCall) {
            const bool first = !fault.struck;
            fault.struck = true;
            // A short write takes half of the bytes; the ones after it fail.
            if (first && fault.call == Call::ShortWrite && size > 1) {
                const ssize_t written = ::syscall(SYS_write, fd, data, size / 2);
                errno = fault.error;
                return written;
            }
            return failWith(fault.error);
        }
    }
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" int fsync(int fd)
{
    using Call = InjectedFault::Call;
    if (fault.call == Call::SyncFile && !fault.file.isEmpty())
        return isFaultFile(fd) ? failWith(fault.error) : static_cast<int>(::syscall(SYS_fsync, fd));
    if ((fault.call == Call::SyncFile || fault.call == Call::SyncFolder) && isFolder(fd) == (fault.call == Call::SyncFolder)
        && (isFolder(fd) || inFaultFolder(fd)))
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (fault.call == InjectedFault::Call::Rename)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_renameat, fromFolder, from, toFolder, to));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (fault.call == InjectedFault::Call::Rename)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

// Gives an unnamed file its name: the rename of a new file.
extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (fault.call == InjectedFault::Call::Rename)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

namespace {

ssize_t positionedWrite(int fd, const void* data, size_t size, off_t offset)
{
    using Call = InjectedFault::Call;
    if (fault.call == Call::Kill && isFaultFile(fd))
        ::_exit(9);
    if (fault.call == Call::Overwrite && isFaultFile(fd) && (!fault.once || !fault.struck)) {
        fault.struck = true;
        return failWith(fault.error);
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

int reserve(int fd, int mode, off_t offset, off_t length)
{
    if (fault.call == InjectedFault::Call::Reserve && isFaultFile(fd))
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, length));
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return positionedWrite(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    return positionedWrite(fd, data, size, offset);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    return reserve(fd, mode, offset, length);
}

extern "C" int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    return reserve(fd, mode, offset, length);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (fault.noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE)
        return failWith(EOPNOTSUPP);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    if (fault.call == InjectedFault::Call::SetAttribute)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_setxattr, path, name, value, size, flags));
}

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    if (fault.call == InjectedFault::Call::SetAttribute)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_lsetxattr, path, name, value, size, flags));
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (fault.call == InjectedFault::Call::SetAttribute)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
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

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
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

// A reason the user can act on: the system's own words, never a placeholder.
void verifyRealReason(const QString& reason, int expectedError)
{
    if (expectedError != 0)
        QCOMPARE(reason, systemReason(expectedError));
    QVERIFY2(!reason.trimmed().isEmpty(), "the reason is empty");
    QVERIFY2(reason != QLatin1String("Unknown error"), "the reason is \"Unknown error\"");
}

enum class Refused { Folder, LinkToFolder, Fifo, MissingFolder, ParentIsFile, LinkLoop };
enum class Denied { UnwritableFolderNewFile, ReadOnlyFile, UnsearchableFolder };
enum class Shared {
    OwnFile,
    HardLink,
    OthersFileGroupMember,
    OthersWorldWritableFile,
    OthersFileStickyFolder,
    OwnFileForeignGroup,
    ReadOnlyFolder,
    LinkIntoReadOnlyFolder,
    FolderWithoutReadRight,
    NewFileFolderWithoutReadRight,
    CapabilitySavedByOwner,
    CapabilitySavedByRoot,
};

// Users every Debian system has.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;
constexpr gid_t kDaemonGroup = 1;
constexpr gid_t kUsers = 100;

struct Saver {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

struct SaveOutcome {
    bool saved = false;
    QString reason;
    QString warning;
};

// A file capability (cap_net_raw, effective) as the kernel stores it.
const QByteArray kCapability("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

void chownPath(const QString& path, uid_t uid, gid_t gid)
{
    QVERIFY2(::lchown(QFile::encodeName(path).constData(), uid, gid) == 0, std::strerror(errno));
}

// Where a save kept a copy of the old text: the names in folder that look so.
QStringList backupsIn(const QString& folder)
{
    return QDir(folder).entryList(QStringList{QStringLiteral("*.zq-backup-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

Q_DECLARE_METATYPE(Refused)
Q_DECLARE_METATYPE(Denied)
Q_DECLARE_METATYPE(Shared)
Q_DECLARE_METATYPE(InjectedFault::Call)

class OutputFileTest : public QObject {
    Q_OBJECT

private:
    bool save(zq::Platform& platform, const QString& path, const QString& text, QString& reason,
              std::size_t pieceUnits = 64 * 1024, QString* warning = nullptr)
    {
        zq::CopiedTextReader reader(text.toStdU16String());
        const zq::WriteResult result = zq::writeModuleText(platform, toText(path), reader, pieceUnits);
        reason = fromText(result.reason);
        if (warning)
            *warning = fromText(result.warning);
        return result.written;
    }

    // The save as another user, in a child process that takes that user's
    // identity: the only way to meet the rights that bind that user.
    SaveOutcome saveAs(const Saver& saver, const QString& path, const QString& stateHome,
                       const InjectedFault& childFault = InjectedFault())
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return {false, QStringLiteral("pipe: ") + systemReason(errno), {}};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            QByteArray answer;
            // Only root may change who it is; a saver who is this user already
            // needs no change.
            const bool same = saver.uid == ::geteuid() && saver.gid == ::getegid() && saver.groups.empty();
            if (!same
                && (::setgroups(saver.groups.size(), saver.groups.data()) != 0
                    || ::setresgid(saver.gid, saver.gid, saver.gid) != 0
                    || ::setresuid(saver.uid, saver.uid, saver.uid) != 0)) {
                answer = "0cannot become the saver: " + QByteArray(std::strerror(errno));
            } else {
                ::setenv("XDG_STATE_HOME", QFile::encodeName(stateHome).constData(), 1);
                fault = childFault;
                QString reason;
                QString warning;
                const bool saved = save(*platform_, path, QStringLiteral("new\n"), reason, 64 * 1024, &warning);
                fault = InjectedFault();
                answer = (saved ? "1" : "0") + reason.toUtf8() + '\0' + warning.toUtf8();
            }
            ::syscall(SYS_write, channel[1], answer.constData(), answer.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        QByteArray answer;
        char buffer[4096];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;)
            if (got > 0)
                answer.append(buffer, static_cast<int>(got));
            else if (errno != EINTR)
                break;
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {false, QStringLiteral("the saving process ended with status %1").arg(status), {}};
        const QList<QByteArray> parts = answer.mid(1).split('\0');
        return {answer.startsWith('1'), QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1))};
    }

    int argc_ = 0;
    std::unique_ptr<zq::qt::QtPlatform> platform_;

private slots:
    void initTestCase()
    {
        platform_ = std::make_unique<zq::qt::QtPlatform>(argc_, nullptr, u"Output file test");
        // The expected bytes below are ASCII, which every ANSI code page keeps.
        std::string probe;
        std::size_t replaced = 0;
        Text reason;
        QVERIFY(platform_->toAnsi(u"a\r\n", probe, replaced, reason));
        QCOMPARE(QByteArray::fromStdString(probe), QByteArray("a\r\n"));
    }

    void cleanup() { fault = InjectedFault(); }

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

    // The longest name the filesystem allows can be saved over like any other.
    void savesOverTheLongestName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const long longest = ::pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX);
        QVERIFY(longest > 3);
        const QString name = QString(static_cast<int>(longest) - 3, QLatin1Char('a')) + QLatin1String(".zq");
        const QString target = dir.filePath(name);
        putFile(target, kOldContent);

        QString reason;
        QVERIFY2(save(*platform_, target, QStringLiteral("new\n"), reason), qPrintable(reason));
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(names(dir.path()), QStringList{name});
    }

    // Who may read and change the file is exactly what it was: the access
    // control list (whose mask is the group bits of the mode), the group, and
    // the extended attributes. run_unprivileged.sh runs this as nobody too.
    void keepsAccessControlListAndAttributes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("c1a0.zq")));
        putFile(QFile::decodeName(target), kOldContent);
        setMode(QFile::decodeName(target), 0640);
        const acl_t acl = acl_from_text("u::rw-,u:daemon:rw-,g::r--,m::rw-,o::---");
        QVERIFY(acl);
        const int set = acl_set_file(target.constData(), ACL_TYPE_ACCESS, acl);
        acl_free(acl);
        if (set != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
            QSKIP("this filesystem has no access control lists");
        QVERIFY2(set == 0, std::strerror(errno));
        if (::setxattr(target.constData(), "user.zq.map", "c1a0", 4, 0) != 0)
            QSKIP(qPrintable(QLatin1String("no user attributes here: ") + systemReason(errno)));
        const auto rights = [&] {
            const acl_t now = acl_get_file(target.constData(), ACL_TYPE_ACCESS);
            char* text = now ? acl_to_any_text(now, nullptr, ',', 0) : nullptr;
            const QString result = text ? QString::fromLatin1(text) : QStringLiteral("<none>");
            acl_free(text);
            acl_free(now);
            struct stat info {};
            ::stat(target.constData(), &info);
            return result + QStringLiteral(" mode %1 group %2").arg(info.st_mode & 07777, 0, 8).arg(info.st_gid);
        };
        const QString before = rights();
        QVERIFY2(before.contains(QLatin1String("user:daemon:rw-")), qPrintable(before));

        QString reason;
        QVERIFY2(save(*platform_, QFile::decodeName(target), QStringLiteral("new\n"), reason), qPrintable(reason));
        QCOMPARE(contentOf(QFile::decodeName(target)), QByteArray("new\r\n"));
        QCOMPARE(rights(), before);
        char value[16] = {};
        QCOMPARE(::getxattr(target.constData(), "user.zq.map", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("c1a0"));

        // Where they cannot all be given to a new file, the old one is written
        // in place and keeps them.
        const ino_t inode = inodeOf(QFile::decodeName(target));
        fault.call = InjectedFault::Call::SetAttribute;
        fault.error = EPERM;
        const bool saved = save(*platform_, QFile::decodeName(target), QStringLiteral("newer\n"), reason);
        fault = InjectedFault();
        QVERIFY2(saved, qPrintable(reason));
        QCOMPARE(contentOf(QFile::decodeName(target)), QByteArray("newer\r\n"));
        QCOMPARE(inodeOf(QFile::decodeName(target)), inode);
        QCOMPARE(rights(), before);
        QCOMPARE(::getxattr(target.constData(), "user.zq.map", value, sizeof value), ssize_t(4));
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
    }

    // A file with two names is one file: written in place, both names show
    // the new text.
    void savingOneNameOfAHardLinkedFileSavesThemAll()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        const QString other = dir.filePath(QStringLiteral("other.zq"));
        putFile(target, kOldContent);
        QVERIFY2(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0,
                 std::strerror(errno));
        const ino_t inode = inodeOf(target);
        QString reason;
        QVERIFY2(save(*platform_, target, QStringLiteral("new\n"), reason), qPrintable(reason));
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(contentOf(other), QByteArray("new\r\n"));
        QCOMPARE(inodeOf(target), inode);
        QCOMPARE(names(dir.path()), (QStringList{QStringLiteral("c1a0.zq"), QStringLiteral("other.zq")}));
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
        using Call = InjectedFault::Call;
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("atCall"); // the write that fails
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("oldFile");

        QTest::newRow("short write, first piece") << Call::ShortWrite << 1 << ENOSPC << true;
        QTest::newRow("short write, later piece") << Call::ShortWrite << 3 << ENOSPC << true;
        QTest::newRow("short write, last piece") << Call::ShortWrite << 4 << ENOSPC << true;
        QTest::newRow("short write, new file") << Call::ShortWrite << 2 << ENOSPC << false;
        QTest::newRow("failing write, first piece") << Call::Write << 1 << EIO << true;
        QTest::newRow("failing write, later piece") << Call::Write << 3 << EIO << true;
        QTest::newRow("failing write, new file") << Call::Write << 2 << EIO << false;
        QTest::newRow("write past the file size limit") << Call::Write << 2 << EFBIG << true;
        QTest::newRow("failing sync") << Call::SyncFile << 0 << EIO << true;
        QTest::newRow("failing sync, new file") << Call::SyncFile << 0 << ENOSPC << false;
        QTest::newRow("failing rename") << Call::Rename << 0 << EIO << true;
        QTest::newRow("failing rename, new file") << Call::Rename << 0 << EXDEV << false;
    }

    void failsCleanly()
    {
        QFETCH(InjectedFault::Call, call);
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

        fault.call = call;
        fault.atCall = atCall;
        fault.error = error;
        fault.folder = QFile::encodeName(dir.path());
        // Four pieces of 1000 units each.
        QString reason;
        const bool saved = save(*platform_, target, QString(4000, QLatin1Char('z')), reason, 1000);
        fault = InjectedFault();
        QVERIFY(!saved);
        verifyRealReason(reason, error);
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Where the filesystem has no unnamed files, the text goes to a named
    // temporary file, which a failed save removes.
    void savesWhereTheFilesystemHasNoUnnamedFiles_data()
    {
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("writeFails");
        QTest::newRow("new file") << false << false;
        QTest::newRow("old file") << true << false;
        QTest::newRow("new file, failing write") << false << true;
        QTest::newRow("old file, failing write") << true << true;
    }

    void savesWhereTheFilesystemHasNoUnnamedFiles()
    {
        QFETCH(bool, oldFile);
        QFETCH(bool, writeFails);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        if (oldFile) {
            putFile(target, kOldContent);
            setMode(target, 0640);
        }
        const QStringList before = snapshot(dir.path());

        fault.noUnnamedFiles = true;
        if (writeFails) {
            fault.call = InjectedFault::Call::Write;
            fault.error = EIO;
            fault.folder = QFile::encodeName(dir.path());
        }
        QString reason;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason);
        fault = InjectedFault();
        QCOMPARE(saved, !writeFails);
        if (writeFails) {
            verifyRealReason(reason, EIO);
            QCOMPARE(snapshot(dir.path()), before);
            return;
        }
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
        if (oldFile)
            QCOMPARE(modeOf(target) & 07777, mode_t(0640));
    }

    // The new file is in place, but the system cannot promise it outlives a
    // power loss: the save succeeds and the user hears so.
    void warnsOfAFolderThatCannotBeSynced()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        fault.call = InjectedFault::Call::SyncFolder;
        fault.error = EIO;
        QString reason;
        QString warning;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason, 64 * 1024, &warning);
        fault = InjectedFault();
        QVERIFY2(saved, qPrintable(reason));
        QCOMPARE(warning, QLatin1String("the system could not confirm that it is on the disk: ") + systemReason(EIO)
                              + QLatin1Char('.'));
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
    }

    // Who the file belongs to, who may use it and all its names stay as they
    // were, whoever saves it: replaced where a new file can be all the old
    // one was, written in place where it cannot.
    void keepsTheFileWhoItIs_data()
    {
        QTest::addColumn<Shared>("kind");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("own file: replaced") << Shared::OwnFile << false;
        QTest::newRow("hard link") << Shared::HardLink << true;
        QTest::newRow("another user's 664 file, saved by a member of its group")
            << Shared::OthersFileGroupMember << true;
        QTest::newRow("another user's 666 file") << Shared::OthersWorldWritableFile << true;
        QTest::newRow("another user's file in a sticky folder") << Shared::OthersFileStickyFolder << true;
        QTest::newRow("own file of a group the saver is not in") << Shared::OwnFileForeignGroup << true;
        QTest::newRow("writable file in a read-only folder") << Shared::ReadOnlyFolder << true;
        QTest::newRow("link into a read-only folder") << Shared::LinkIntoReadOnlyFolder << true;
        QTest::newRow("folder with write and search but no read right") << Shared::FolderWithoutReadRight << false;
        QTest::newRow("new file, folder with write and search but no read right")
            << Shared::NewFileFolderWithoutReadRight << false;
        QTest::newRow("file with a capability, saved by its owner") << Shared::CapabilitySavedByOwner << false;
        QTest::newRow("file with a capability, saved by root") << Shared::CapabilitySavedByRoot << false;
    }

    void keepsTheFileWhoItIs()
    {
        if (::geteuid() != 0)
            QSKIP("only root can make files of other users and save as them");
        QFETCH(Shared, kind);
        QFETCH(bool, inPlace);

        QTemporaryDir dir;
        QTemporaryDir state;
        QVERIFY(dir.isValid() && state.isValid());
        setMode(dir.path(), 0755);
        setMode(state.path(), 0755);
        const QString stateHome = state.filePath(QStringLiteral("home"));
        QVERIFY(QDir(state.path()).mkdir(QStringLiteral("home")));
        chownPath(stateHome, kNobody, kNogroup);
        setMode(stateHome, 0700);

        const QString maps = dir.filePath(QStringLiteral("maps"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("maps")));
        const QString file = maps + QLatin1String("/c1a0.zq");
        QString target = file;
        Saver saver{kNobody, kNogroup, {}};
        uid_t owner = kNobody;
        gid_t group = kNogroup;
        mode_t mode = 0644;
        uid_t folderOwner = kNobody;
        gid_t folderGroup = kNogroup;
        mode_t folderMode = 0755;
        switch (kind) {
        case Shared::OwnFile:
        case Shared::HardLink:
            mode = 0640;
            break;
        case Shared::OthersFileGroupMember:
            owner = kDaemon;
            group = folderGroup = kUsers;
            folderOwner = 0;
            mode = 0664;
            folderMode = 0775;
            saver.groups = {kUsers};
            break;
        case Shared::OthersWorldWritableFile:
            owner = kDaemon;
            group = kDaemonGroup;
            mode = 0666;
            folderOwner = 0;
            folderGroup = 0;
            folderMode = 0777;
            break;
        case Shared::OthersFileStickyFolder:
            owner = kDaemon;
            group = kDaemonGroup;
            mode = 0666;
            folderOwner = 0;
            folderGroup = 0;
            folderMode = 01777;
            break;
        case Shared::OwnFileForeignGroup:
            group = kDaemonGroup;
            mode = 0664;
            break;
        case Shared::ReadOnlyFolder:
        case Shared::LinkIntoReadOnlyFolder:
            folderOwner = 0;
            folderGroup = 0;
            folderMode = 0555;
            break;
        case Shared::FolderWithoutReadRight:
        case Shared::NewFileFolderWithoutReadRight:
            folderOwner = 0;
            folderGroup = 0;
            folderMode = 0733;
            break;
        case Shared::CapabilitySavedByOwner:
            mode = 0755;
            break;
        case Shared::CapabilitySavedByRoot:
            mode = 0755;
            saver = Saver{0, 0, {}};
            break;
        }
        const bool newFile = kind == Shared::NewFileFolderWithoutReadRight;
        if (!newFile) {
            putFile(file, kOldContent);
            chownPath(file, owner, group);
            setMode(file, mode);
        }
        if (kind == Shared::HardLink)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(maps + "/other.zq").constData()) == 0);
        if (kind == Shared::LinkIntoReadOnlyFolder) {
            target = dir.filePath(QStringLiteral("link.zq"));
            makeLink(target, QStringLiteral("maps/c1a0.zq"));
        }
        const bool capability = kind == Shared::CapabilitySavedByOwner || kind == Shared::CapabilitySavedByRoot;
        if (capability
            && ::setxattr(QFile::encodeName(file).constData(), "security.capability", kCapability.constData(),
                          kCapability.size(), 0)
                   != 0)
            QSKIP(qPrintable(QLatin1String("cannot give a file a capability here: ") + systemReason(errno)));
        chownPath(maps, folderOwner, folderGroup);
        setMode(maps, folderMode);
        struct stat before {};
        ::stat(QFile::encodeName(file).constData(), &before);
        QStringList expectedNames = names(dir.path());
        if (newFile) {
            expectedNames << QStringLiteral("maps/c1a0.zq");
            expectedNames.sort();
        }

        const SaveOutcome outcome = saveAs(saver, target, stateHome);
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
        QCOMPARE(outcome.warning, QString());
        QCOMPARE(contentOf(file), QByteArray("new\r\n"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(names(dir.path()), expectedNames);
        // A copy of the old text was kept in the state folder only where the
        // file's own folder takes none, and is gone after the save.
        const bool keptInStateFolder = kind == Shared::ReadOnlyFolder || kind == Shared::LinkIntoReadOnlyFolder;
        QCOMPARE(names(stateHome), keptInStateFolder ? QStringList{QStringLiteral("zq-file-creator")} : QStringList());
        if (newFile) {
            QCOMPARE(after.st_uid, kNobody);
            return;
        }
        QCOMPARE(after.st_ino == before.st_ino, inPlace);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(QString::number(after.st_mode & 07777, 8), QString::number(before.st_mode & 07777, 8));
        QCOMPARE(after.st_nlink, before.st_nlink);
        if (kind == Shared::HardLink)
            QCOMPARE(contentOf(maps + "/other.zq"), QByteArray("new\r\n"));
        if (kind == Shared::LinkIntoReadOnlyFolder)
            QCOMPARE(linkText(target), QStringLiteral("maps/c1a0.zq"));
        if (capability) {
            char value[64];
            QCOMPARE(::getxattr(QFile::encodeName(file).constData(), "security.capability", value, sizeof value),
                     ssize_t(-1));
        }
    }

    // With fs.protected_symlinks, the kernel refuses to follow a link that
    // another user planted in a sticky world-writable folder; so must a save.
    void refusesALinkPlantedInAStickyFolder()
    {
        if (::geteuid() != 0)
            QSKIP("only root can plant a link as another user");
        const QString settingPath = QStringLiteral("/proc/sys/fs/protected_symlinks");
        const auto setGuard = [&](const QByteArray& value) {
            QFile setting(settingPath);
            return setting.open(QIODevice::WriteOnly) && setting.write(value + '\n') == value.size() + 1
                   && setting.flush();
        };
        QFile setting(settingPath);
        QVERIFY(setting.open(QIODevice::ReadOnly));
        const QByteArray was = setting.readAll().trimmed();
        // Debian's desktops turn the guard on; a build machine may not, so it
        // is turned on for the length of this test.
        if (was != "1" && !setGuard("1"))
            QSKIP("fs.protected_symlinks is off and cannot be turned on");
        auto restore = qScopeGuard([&] { setGuard(was); });

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath(QStringLiteral("victim.zq"));
        putFile(victim, kOldContent);
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shared")));
        setMode(shared, 01777);
        const QString planted = shared + QLatin1String("/c1a0.zq");
        makeLink(planted, victim);
        chownPath(planted, kNobody, kNogroup);
        const QStringList before = snapshot(dir.path());

        QString reason;
        QVERIFY(!save(*platform_, planted, QStringLiteral("new\n"), reason));
        verifyRealReason(reason, EACCES);
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Each way the write over the old file can fail leaves one of the two
    // texts whole, and the message says which and where.
    void inPlaceFailuresKeepOneTextWhole_data()
    {
        using Call = InjectedFault::Call;
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("once");
        QTest::addColumn<QString>("outcome"); // "unchanged", "put back" or "kept"

        QTest::newRow("no room for the new text") << Call::Reserve << ENOSPC << false << QStringLiteral("unchanged");
        QTest::newRow("disk full during the overwrite") << Call::Overwrite << ENOSPC << true << QStringLiteral("put back");
        QTest::newRow("overwrite and restore fail") << Call::Overwrite << EIO << false << QStringLiteral("kept");
        QTest::newRow("sync fails, and again after the restore") << Call::SyncFile << EIO << false << QStringLiteral("kept");
    }

    void inPlaceFailuresKeepOneTextWhole()
    {
        QFETCH(InjectedFault::Call, call);
        QFETCH(int, error);
        QFETCH(bool, once);
        QFETCH(QString, outcome);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        // A second name makes the save write in place.
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath("other.zq")).constData()) == 0);
        const QStringList before = names(dir.path());

        fault.call = call;
        fault.error = error;
        fault.once = once;
        fault.file = QFile::encodeName(target);
        QString reason;
        const bool saved = save(*platform_, target, QStringLiteral("a longer new text than the old\n"), reason);
        fault = InjectedFault();
        QVERIFY(!saved);

        const QStringList backups = backupsIn(dir.path());
        if (outcome == QLatin1String("kept")) {
            QCOMPARE(backups.size(), 1);
            const QString backup = dir.filePath(backups.first());
            QCOMPARE(contentOf(backup), kOldContent);
            QCOMPARE(modeOf(backup) & 0777, mode_t(0600));
            QCOMPARE(reason, systemReason(error) + QLatin1String(". The old text could not be put back (")
                                 + systemReason(error) + QLatin1String("); it is kept in \"") + backup
                                 + QLatin1String("\"."));
            return;
        }
        QCOMPARE(contentOf(target), kOldContent);
        QCOMPARE(backups, QStringList());
        QCOMPARE(names(dir.path()), before);
        QCOMPARE(reason, outcome == QLatin1String("put back")
                             ? systemReason(error) + QLatin1String(". The old text was put back.")
                             : systemReason(error));
    }

    // A save killed half-way leaves the old text whole: the replace writes
    // into a file that has no name yet, the write in place has its copy of
    // the old text beside the file, where the README says to look.
    void aSaveKilledHalfWayLeavesTheOldTextWhole_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replace") << false;
        QTest::newRow("in place") << true;
    }

    void aSaveKilledHalfWayLeavesTheOldTextWhole()
    {
        QFETCH(bool, inPlace);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        if (inPlace)
            QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath("other.zq")).constData()) == 0);
        const QStringList before = names(dir.path());

        InjectedFault kill;
        kill.call = InjectedFault::Call::Kill;
        kill.folder = QFile::encodeName(dir.path());
        if (inPlace)
            kill.file = QFile::encodeName(target);
        const SaveOutcome outcome = saveAs(Saver{::geteuid(), ::getegid(), {}}, target, dir.path(), kill);
        QVERIFY(!outcome.saved);
        QCOMPARE(outcome.reason, QStringLiteral("the saving process ended with status %1").arg(9 << 8));

        QCOMPARE(contentOf(target), kOldContent);
        const QStringList backups = backupsIn(dir.path());
        if (!inPlace) {
            QCOMPARE(names(dir.path()), before);
            return;
        }
        QCOMPARE(backups.size(), 1);
        QVERIFY2(backups.first().startsWith(QLatin1String(".c1a0.zq.zq-backup-")), qPrintable(backups.first()));
        QCOMPARE(contentOf(dir.filePath(backups.first())), kOldContent);
    }

    // Root may write anywhere: run_unprivileged.sh runs these as nobody.
    void refusesWithoutRights_data()
    {
        QTest::addColumn<Denied>("kind");
        QTest::newRow("unwritable folder, new file") << Denied::UnwritableFolderNewFile;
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
