// The Qt backend's save against a real file system: what lands on disk, what
// a failure leaves behind, and the reason the user is told.
//
// Run without arguments, the program runs every case but the ones only root
// can run (they make files of other users and set the kernel's guards);
// with --root-only, those alone (run_as_root.sh); with function names, those.

#include "main_window/module_text_writer.h"
#include "qt_file_system.h"
#include "qt_platform.h"
#include "save/interrupted_save.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <acl/libacl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// What a test makes the save's file calls do. The functions below stand in
// for the C library's; every call they do not fail goes to the kernel as it
// would have.
struct InjectedFault {
    enum class Call {
        None,
        Write,        // every pwrite into folder from the atCall-th on fails
        ShortWrite,   // the atCall-th takes half of its bytes, the next ones fail
        SyncFile,     // fsync of file, or of every file in folder
        SyncFolder,   // fsync of a folder
        OpenFolder,   // opening a folder to read it, as its sync does
        Rename,       // renameat, renameat2 and linkat: every way to give a name
        RenameOver,   // renameat, and renameat2 swapping: the rename over the target
        SetAttribute, // fsetxattr
        SetFlags,     // FS_IOC_SETFLAGS
        Reserve,      // fallocate of file
        Overwrite,    // pwrite into file
        Hold,         // the first ftruncate of file waits for the test's word
        Vanish,       // the name goes just before the open that may make the file
        FindFolder,   // open() of a folder by its path, as a target's folder is found
        Stop,         // the process ends at its file call number stopAt
    };
    Call call = Call::None;
    int atCall = 1;
    int error = 0; // errno the failing call leaves
    QByteArray folder;
    QByteArray file;
    bool once = false;               // Overwrite: only the first write fails
    bool noUnnamedFiles = false;     // no O_TMPFILE, as on vfat
    bool noRenameNoReplace = false;  // RENAME_NOREPLACE is EINVAL, as on FUSE without rename2
    bool keepsNewTextNames = false;  // unlinkat of a ".new-text-" name fails with EIO
    bool noHardLinks = false;        // a second name is EPERM, as on vfat
    bool noLinkByDescriptor = false; // linkat(AT_EMPTY_PATH) is ENOENT, as before Linux 6.10 for most
    long long freeBytes = -1;        // what fstatvfs says is free, where set
    int stopAt = 0;
    int held = -1; // Hold: a byte is written here once the call holds
    int go = -1;   // Hold: and one read from here to go on
    int writes = 0;
    int calls = 0;
    bool struck = false;
};
InjectedFault fault;

using Call = InjectedFault::Call;

// Every file call is counted, so that a test can end the save at each in turn.
void fileCall()
{
    if (fault.call == Call::Stop && ++fault.calls == fault.stopAt)
        ::_exit(9);
}

QByteArray pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path);
    return size > 0 ? QByteArray(path, static_cast<int>(size)) : QByteArray();
}

bool inFaultFolder(int fd)
{
    return !fault.folder.isEmpty() && pathOf(fd).startsWith(fault.folder + '/');
}

bool isFaultFile(int fd)
{
    return !fault.file.isEmpty() && pathOf(fd) == fault.file;
}

bool isFolder(int fd)
{
    struct stat info {};
    return ::syscall(SYS_fstat, fd, &info) == 0 && S_ISDIR(info.st_mode);
}

int failWith(int error)
{
    errno = error;
    return -1;
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    fileCall();
    if ((fault.call == Call::Write || fault.call == Call::ShortWrite) && inFaultFolder(fd)) {
        if (fault.struck || ++fault.writes == fault.atCall) {
            const bool first = !fault.struck;
            fault.struck = true;
            // A short write takes half of the bytes; the ones after it fail.
            if (first && fault.call == Call::ShortWrite && size > 1) {
                const ssize_t written = ::syscall(SYS_pwrite64, fd, data, size / 2, offset);
                errno = fault.error;
                return written;
            }
            return failWith(fault.error);
        }
    }
    if (fault.call == Call::Overwrite && isFaultFile(fd) && (!fault.once || !fault.struck)) {
        fault.struck = true;
        return failWith(fault.error);
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    fileCall();
    return ::syscall(SYS_pread64, fd, data, size, offset);
}

int fsync(int fd)
{
    fileCall();
    const bool faultFile = fault.file.isEmpty() ? !isFolder(fd) && inFaultFolder(fd) : isFaultFile(fd);
    if (fault.call == Call::SyncFile && faultFile)
        return failWith(fault.error);
    if (fault.call == Call::SyncFolder && isFolder(fd))
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

int syncfs(int fd) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

int openat(int folder, const char* path, int flags, ...)
{
    fileCall();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (fault.noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE)
        return failWith(EOPNOTSUPP);
    if (fault.call == Call::Vanish && (flags & (O_CREAT | O_EXCL | O_NOFOLLOW)) == (O_CREAT | O_NOFOLLOW)) {
        fault.call = Call::None;
        ::syscall(SYS_unlinkat, folder, path, 0);
    }
    if (fault.call == Call::OpenFolder && std::strcmp(path, ".") == 0 && (flags & O_PATH) == 0
        && (flags & O_TMPFILE) != O_TMPFILE)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

int open(const char* path, int flags, ...)
{
    fileCall();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (fault.call == Call::FindFolder && (flags & O_DIRECTORY) != 0)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int close(int fd)
{
    fileCall();
    return static_cast<int>(::syscall(SYS_close, fd));
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    fileCall();
    if (fault.call == Call::Rename || fault.call == Call::RenameOver)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_renameat, fromFolder, from, toFolder, to));
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    fileCall();
    if (fault.call == Call::Rename || (fault.call == Call::RenameOver && (flags & RENAME_EXCHANGE) != 0))
        return failWith(fault.error);
    if (fault.noRenameNoReplace && (flags & (RENAME_NOREPLACE | RENAME_EXCHANGE)) != 0)
        return failWith(EINVAL);
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    fileCall();
    if (fault.call == Call::Rename)
        return failWith(fault.error);
    if (fault.noLinkByDescriptor && (flags & AT_EMPTY_PATH) != 0)
        return failWith(ENOENT);
    if (fault.noHardLinks && (flags & AT_EMPTY_PATH) == 0)
        return failWith(EPERM);
    return static_cast<int>(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

int unlinkat(int folder, const char* name, int flags) noexcept
{
    fileCall();
    if (fault.keepsNewTextNames && std::strstr(name, ".new-text-") != nullptr)
        return failWith(EIO);
    return static_cast<int>(::syscall(SYS_unlinkat, folder, name, flags));
}

int mkdir(const char* path, mode_t mode) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    fileCall();
    if (fault.call == Call::Reserve && isFaultFile(fd))
        return failWith(fault.error);
    // A disk full for a write is full for a reservation too.
    if ((fault.call == Call::Write || fault.call == Call::ShortWrite) && fault.struck && fault.error == ENOSPC
        && inFaultFolder(fd))
        return failWith(ENOSPC);
    return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, length));
}

int ftruncate(int fd, off_t length) noexcept
{
    fileCall();
    if (fault.call == Call::Hold && isFaultFile(fd)) {
        fault.call = Call::None;
        char byte = 1;
        ::syscall(SYS_write, fault.held, &byte, 1);
        ::syscall(SYS_read, fault.go, &byte, 1);
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

int fchown(int fd, uid_t owner, gid_t group) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_fchown, fd, owner, group));
}

int fchmod(int fd, mode_t mode) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept
{
    fileCall();
    if (fault.call == Call::SetAttribute)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept
{
    fileCall();
    return ::syscall(SYS_fgetxattr, fd, name, value, size);
}

ssize_t flistxattr(int fd, char* names, size_t size) noexcept
{
    fileCall();
    return ::syscall(SYS_flistxattr, fd, names, size);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    fileCall();
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (fault.call == Call::SetFlags && request == FS_IOC_SETFLAGS)
        return failWith(fault.error);
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}

int fcntl(int fd, int command, ...)
{
    fileCall();
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return static_cast<int>(::syscall(SYS_fcntl, fd, command, argument));
}

int fstat(int fd, struct stat* info) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_fstat, fd, info));
}

int fstatat(int folder, const char* path, struct stat* info, int flags) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_newfstatat, folder, path, info, flags));
}

int statx(int folder, const char* path, int flags, unsigned mask, struct statx* info) noexcept
{
    fileCall();
    return static_cast<int>(::syscall(SYS_statx, folder, path, flags, mask, info));
}

int fstatvfs(int fd, struct statvfs* disk) noexcept
{
    fileCall();
    static const auto real = next<int (*)(int, struct statvfs*)>("fstatvfs");
    const int result = real(fd, disk);
    if (result == 0 && fault.freeBytes >= 0)
        disk->f_bavail = disk->f_bfree = static_cast<fsblkcnt_t>(fault.freeBytes) / disk->f_frsize;
    return result;
}

} // extern "C"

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

void makeHardLink(const QString& path, const QString& other)
{
    QVERIFY2(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0,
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

// The names in a folder as the disk spells them, which QString may not.
QList<QByteArray> rawNames(const QByteArray& folder)
{
    QList<QByteArray> result;
    if (DIR* entries = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(entries))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                result << QByteArray(entry->d_name);
        ::closedir(entries);
    }
    std::sort(result.begin(), result.end());
    return result;
}

QByteArray rawContentOf(const QByteArray& path)
{
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable: " + QByteArray(std::strerror(errno)) + ">";
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<int>(got));
    ::close(fd);
    return content;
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

const QString kMovedWhileSaved = QStringLiteral("The file was moved or replaced while it was being saved");
const QString kMadeMeanwhile = QStringLiteral("A file of that name was made while it was being saved");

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
// What a save is given to write: no file, a file with one name or two, a
// dangling link.
enum class Old { None, OneName, TwoNames, DanglingLink };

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

Saver thisUser()
{
    return {::geteuid(), ::getegid(), {}};
}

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
QStringList copiesIn(const QString& folder)
{
    return QDir(folder).entryList(QStringList{QStringLiteral("*.old-text*")}, QDir::Files | QDir::Hidden);
}

// A kernel guard in /proc/sys/fs, set for one test and set back after it.
class KernelGuard {
public:
    explicit KernelGuard(const char* name) : path_(QLatin1String("/proc/sys/fs/") + QLatin1String(name))
    {
        QFile setting(path_);
        if (setting.open(QIODevice::ReadOnly))
            was_ = setting.readAll().trimmed();
    }
    KernelGuard(const KernelGuard&) = delete;
    KernelGuard& operator=(const KernelGuard&) = delete;
    ~KernelGuard()
    {
        if (changed_)
            write(was_);
    }

    bool set(const QByteArray& value)
    {
        if (value == was_)
            return true;
        changed_ = true;
        return write(value);
    }

private:
    bool write(const QByteArray& value) const
    {
        QFile setting(path_);
        return setting.open(QIODevice::WriteOnly) && setting.write(value + '\n') == value.size() + 1 && setting.flush();
    }

    QString path_;
    QByteArray was_;
    bool changed_ = false;
};

// A mount namespace of this process's own, where it may mount: root's
// powers stay those of the machine's root, anyone else gets a user
// namespace of their own, as `unshare -rm` gives. Empty, or why not.
QByteArray enterMountNamespace()
{
    if (::geteuid() != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWUSER | CLONE_NEWNS): " + QByteArray(std::strerror(errno));
        const auto put = [](const char* path, const QByteArray& text) {
            QFile file(QString::fromLatin1(path));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
        };
        const auto itself = [](unsigned id) { return QByteArray::number(id) + ' ' + QByteArray::number(id) + " 1"; };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", itself(uid))
            || !put("/proc/self/gid_map", itself(gid)))
            return "cannot map this user into a user namespace";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return "unshare(CLONE_NEWNS): " + QByteArray(std::strerror(errno));
    }
    // Nothing mounted here reaches the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mount --make-rprivate /: " + QByteArray(std::strerror(errno));
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Refused)
Q_DECLARE_METATYPE(Denied)
Q_DECLARE_METATYPE(Shared)
Q_DECLARE_METATYPE(Old)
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

    SaveOutcome saveHere(const QString& path, const QString& text = QStringLiteral("new\n"))
    {
        SaveOutcome outcome;
        outcome.saved = save(*platform_, path, text, outcome.reason, 64 * 1024, &outcome.warning);
        return outcome;
    }

    struct Child {
        pid_t pid = -1;
        int channel = -1;
    };

    // body in a child process of its own, which answers through a pipe.
    Child startChild(const std::function<SaveOutcome()>& body)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const SaveOutcome outcome = body();
            const QByteArray answer = (outcome.saved ? "1" : "0") + outcome.reason.toUtf8() + '\0'
                                      + outcome.warning.toUtf8();
            ::syscall(SYS_write, channel[1], answer.constData(), answer.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        return {child, channel[0]};
    }

    SaveOutcome finishChild(const Child& child)
    {
        if (child.pid < 0)
            return {false, QStringLiteral("no child process: ") + systemReason(errno), {}};
        QByteArray answer;
        char buffer[4096];
        for (ssize_t got; (got = ::read(child.channel, buffer, sizeof buffer)) != 0;)
            if (got > 0)
                answer.append(buffer, static_cast<int>(got));
            else if (errno != EINTR)
                break;
        ::close(child.channel);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {false, QStringLiteral("the saving process ended with status %1").arg(status), {}};
        const QList<QByteArray> parts = answer.mid(1).split('\0');
        return {answer.startsWith('1'), QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1))};
    }

    SaveOutcome inChild(const std::function<SaveOutcome()>& body) { return finishChild(startChild(body)); }

    // The save as another user, in a child process that takes that user's
    // identity: the only way to meet the rights that bind that user.
    std::function<SaveOutcome()> savingAs(const Saver& saver, const QString& path, const QString& stateHome,
                                          const InjectedFault& childFault = InjectedFault(),
                                          const QString& text = QStringLiteral("new\n"))
    {
        return [=, this] {
            // Only root may change who it is; a saver who is this user
            // already needs no change.
            const bool same = saver.uid == ::geteuid() && saver.gid == ::getegid() && saver.groups.empty();
            if (!same
                && (::setgroups(saver.groups.size(), saver.groups.data()) != 0
                    || ::setresgid(saver.gid, saver.gid, saver.gid) != 0
                    || ::setresuid(saver.uid, saver.uid, saver.uid) != 0))
                return SaveOutcome{false, QStringLiteral("cannot become the saver: ") + systemReason(errno), {}};
            // The state folder is made only inside the saver's home.
            ::setenv("HOME", QFile::encodeName(stateHome).constData(), 1);
            ::setenv("XDG_STATE_HOME", QFile::encodeName(stateHome).constData(), 1);
            fault = childFault;
            const SaveOutcome outcome = saveHere(path, text);
            fault = InjectedFault();
            return outcome;
        };
    }

    SaveOutcome saveAs(const Saver& saver, const QString& path, const QString& stateHome,
                       const InjectedFault& childFault = InjectedFault())
    {
        return inChild(savingAs(saver, path, stateHome, childFault));
    }

    int argc_ = 0;
    std::unique_ptr<zq::qt::QtPlatform> platform_;
    QTemporaryDir state_; // the saves' state folder, XDG_STATE_HOME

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
        QVERIFY(state_.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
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
        QTest::newRow("LF becomes CR LF") << none << QStringLiteral("a\nb\n\n") << whole << QByteArray("a\r\nb\r\n\r\n");
        QTest::newRow("CR LF stays as it is") << none << QStringLiteral("a\r\nb") << whole << QByteArray("a\r\nb");
        QTest::newRow("CR LF split between pieces")
            << none << QStringLiteral("ab\r\ncd\n") << 3 << QByteArray("ab\r\ncd\r\n");
        QTest::newRow("shorter text over a longer old file")
            << kOldContent << QStringLiteral("new\n") << whole << QByteArray("new\r\n");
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

        QTest::newRow("link beside its file")
            << QStringList{QStringLiteral("c1a0.zq=real.zq")} << QStringLiteral("real.zq") << true;
        QTest::newRow("link into another folder")
            << QStringList{QStringLiteral("a/c1a0.zq=../b/real.zq")} << QStringLiteral("b/real.zq") << true;
        QTest::newRow("chain of links") << QStringList{QStringLiteral("c1a0.zq=second.zq"),
                                                       QStringLiteral("second.zq=b/real.zq")}
                                        << QStringLiteral("b/real.zq") << true;
        QTest::newRow("dangling link") << QStringList{QStringLiteral("c1a0.zq=b/new.zq")} << QStringLiteral("b/new.zq")
                                       << false;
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


    // The file may go between the save's first look at it and the open that
    // the kernel judges: the save refuses a file it never judged, and leaves
    // no empty file of that open's making behind.
    void refusesAFileThatWentWhileItWasOpened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        fault.call = Call::Vanish;
        QString reason;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason);
        fault = InjectedFault();
        QVERIFY(!saved);
        QCOMPARE(reason, QStringLiteral("The file was moved or replaced while it was being opened"));
        QCOMPARE(names(dir.path()), QStringList());
    }

    // Qt's file dialog turns each byte of a name that is not UTF-8 into
    // U+FFFD ("lat\xe9.zq" comes as "lat\uFFFD.zq"): a save never writes a
    // file of another name than the one chosen.
    void refusesANameThatIsNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("onDisk"); // the file there, as the disk spells it; empty: none
        QTest::addColumn<QString>("chosen");    // the path the dialog gives, in the same folder
        QTest::addColumn<QString>("refusal");   // empty: saved into onDisk

        const QString name = QStringLiteral("The name \"lat\uFFFD.zq\" holds bytes that are not UTF-8, so this "
                                            "program cannot tell which file it names");
        QTest::newRow("file name") << QByteArray("lat\xe9.zq") << QStringLiteral("lat\uFFFD.zq") << name;
        QTest::newRow("new file") << QByteArray() << QStringLiteral("lat\uFFFD.zq") << name;
        QTest::newRow("folder on the way")
            << QByteArray("lat\xe9/c1a0.zq") << QStringLiteral("lat\uFFFD/c1a0.zq")
            << QStringLiteral("The folder \"lat\uFFFD\" on the way to the file has a name with bytes that are not "
                              "UTF-8, so this program cannot tell which file the path names");
        QTest::newRow("a name that holds U+FFFD itself")
            << QByteArray("lat\xef\xbf\xbd.zq") << QStringLiteral("lat\uFFFD.zq") << QString();
    }

    void refusesANameThatIsNotUtf8()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, chosen);
        QFETCH(QString, refusal);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray folder = onDisk.contains('/') ? root + '/' + onDisk.left(onDisk.indexOf('/')) : root;
        if (!onDisk.isEmpty()) {
            if (folder != root)
                QVERIFY2(::mkdir(folder.constData(), 0755) == 0, std::strerror(errno));
            const int fd = ::open((root + '/' + onDisk).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY2(fd >= 0, std::strerror(errno));
            const ssize_t written = ::write(fd, kOldContent.constData(), kOldContent.size());
            ::close(fd);
            QCOMPARE(written, ssize_t(kOldContent.size()));
        }
        // QTemporaryDir cannot remove a name that QString cannot hold.
        auto removeRaw = qScopeGuard([&] {
            ::unlink((root + '/' + onDisk).constData());
            ::rmdir(folder.constData());
        });
        const QList<QByteArray> before = rawNames(root) + rawNames(folder);

        QString reason;
        const bool saved = save(*platform_, dir.filePath(chosen), QStringLiteral("new\n"), reason);
        QCOMPARE(rawNames(root) + rawNames(folder), before);
        if (refusal.isEmpty()) {
            QVERIFY2(saved, qPrintable(reason));
            QCOMPARE(rawContentOf(root + '/' + onDisk), QByteArray("new\r\n"));
            return;
        }
        QVERIFY(!saved);
        QCOMPARE(reason, refusal);
        if (!onDisk.isEmpty())
            QCOMPARE(rawContentOf(root + '/' + onDisk), kOldContent);
    }

    // A name that is not UTF-8 comes from the dialog with U+FFFD for its
    // bytes: where a file whose name holds U+FFFD itself is beside it, which
    // of the two was chosen cannot be told.
    void refusesANameThatTwoFilesShare()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray names[] = {"lat\xe9.zq", "lat\xef\xbf\xbd.zq"};
        for (const QByteArray& name : names) {
            const int fd = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY2(fd >= 0, std::strerror(errno));
            QCOMPARE(::write(fd, kOldContent.constData(), kOldContent.size()), ssize_t(kOldContent.size()));
            ::close(fd);
        }
        auto removeRaw = qScopeGuard([&] {
            for (const QByteArray& name : names)
                ::unlink((root + '/' + name).constData());
        });
        QString reason;
        const bool saved = save(*platform_, dir.filePath(QStringLiteral("lat\uFFFD.zq")), QStringLiteral("new\n"),
                                reason);
        QVERIFY(!saved);
        QCOMPARE(reason,
                 QStringLiteral("The name \"lat\uFFFD.zq\" holds bytes that are not UTF-8, so this program cannot "
                                "tell which file it names"));
        for (const QByteArray& name : names)
            QCOMPARE(rawContentOf(root + '/' + name), kOldContent);
        QCOMPARE(rawNames(root), (QList<QByteArray>{names[0], names[1]}));
    }

    void failsCleanly_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("atCall"); // the write that fails
        QTest::addColumn<int>("error");
        QTest::addColumn<Old>("old");

        QTest::newRow("short write, first piece") << Call::ShortWrite << 1 << ENOSPC << Old::OneName;
        QTest::newRow("short write, later piece") << Call::ShortWrite << 3 << ENOSPC << Old::OneName;
        QTest::newRow("short write, last piece") << Call::ShortWrite << 4 << ENOSPC << Old::OneName;
        QTest::newRow("short write, new file") << Call::ShortWrite << 2 << ENOSPC << Old::None;
        QTest::newRow("failing write, first piece") << Call::Write << 1 << EIO << Old::OneName;
        QTest::newRow("failing write, later piece") << Call::Write << 3 << EIO << Old::OneName;
        QTest::newRow("failing write, new file") << Call::Write << 2 << EIO << Old::None;
        QTest::newRow("failing write, through a dangling link") << Call::Write << 2 << EIO << Old::DanglingLink;
        QTest::newRow("the folder not found, through a dangling link")
            << Call::FindFolder << 0 << EMFILE << Old::DanglingLink;
        QTest::newRow("write past the file size limit") << Call::Write << 2 << EFBIG << Old::OneName;
        QTest::newRow("failing sync") << Call::SyncFile << 0 << EIO << Old::OneName;
        QTest::newRow("failing sync, new file") << Call::SyncFile << 0 << ENOSPC << Old::None;
        QTest::newRow("failing rename") << Call::Rename << 0 << EIO << Old::OneName;
        QTest::newRow("failing rename, new file") << Call::Rename << 0 << EXDEV << Old::None;
        QTest::newRow("failing rename, through a dangling link") << Call::Rename << 0 << EIO << Old::DanglingLink;
        // The new file has a name of its own by then, which must go too.
        QTest::newRow("failing rename over the old file") << Call::RenameOver << 0 << EIO << Old::OneName;
    }

    void failsCleanly()
    {
        QFETCH(Call, call);
        QFETCH(int, atCall);
        QFETCH(int, error);
        QFETCH(Old, old);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        QString savedThrough = target;
        if (old == Old::OneName) {
            putFile(target, kOldContent);
            setMode(target, 0640);
        } else if (old == Old::DanglingLink) {
            savedThrough = dir.filePath(QStringLiteral("link.zq"));
            makeLink(savedThrough, QStringLiteral("c1a0.zq"));
        }
        const QStringList before = snapshot(dir.path());

        fault.call = call;
        fault.atCall = atCall;
        fault.error = error;
        fault.folder = QFile::encodeName(dir.path());
        // Four pieces of 2000 units each: more than the block the old text
        // takes, so that in place too needs room.
        QString reason;
        const bool saved = save(*platform_, savedThrough, QString(8000, QLatin1Char('z')), reason, 2000);
        fault = InjectedFault();
        QVERIFY(!saved);
        verifyRealReason(reason, error);
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Where the filesystem has no unnamed files, the text goes to a named
    // temporary file, which a failed save removes. A FUSE filesystem may
    // lack RENAME_NOREPLACE as well, and vfat has no hard links: a new file
    // still never takes the place of another, nor does a copy of the old
    // text, whose name someone else's file may hold.
    void savesWhereTheFilesystemHasNoUnnamedFiles_data()
    {
        QTest::addColumn<Old>("old");
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<bool>("noRenameNoReplace");
        QTest::addColumn<bool>("noHardLinks");
        QTest::newRow("new file") << Old::None << false << false << false;
        QTest::newRow("old file") << Old::OneName << false << false << false;
        QTest::newRow("new file, failing write") << Old::None << true << false << false;
        QTest::newRow("old file, failing write") << Old::OneName << true << false << false;
        QTest::newRow("new file, no RENAME_NOREPLACE") << Old::None << false << true << false;
        QTest::newRow("new file, no RENAME_NOREPLACE nor hard links") << Old::None << false << true << true;
        QTest::newRow("file with two names, no RENAME_NOREPLACE") << Old::TwoNames << false << true << false;
        QTest::newRow("file with two names, no RENAME_NOREPLACE nor hard links")
            << Old::TwoNames << false << true << true;
    }

    void savesWhereTheFilesystemHasNoUnnamedFiles()
    {
        QFETCH(Old, old);
        QFETCH(bool, writeFails);
        QFETCH(bool, noRenameNoReplace);
        QFETCH(bool, noHardLinks);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        if (old != Old::None) {
            putFile(target, kOldContent);
            setMode(target, 0640);
        }
        if (old == Old::TwoNames) {
            makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
            // Someone's file that has the name the copy of the old text takes.
            putFile(dir.filePath(QStringLiteral("c1a0.zq.old-text")), "someone's\n");
        }
        const QStringList before = snapshot(dir.path());
        QStringList expectedNames = names(dir.path());
        if (old == Old::None)
            expectedNames << QStringLiteral("c1a0.zq");

        fault.noUnnamedFiles = true;
        fault.noRenameNoReplace = noRenameNoReplace;
        fault.noHardLinks = noHardLinks;
        if (writeFails) {
            fault.call = Call::Write;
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
        QCOMPARE(names(dir.path()), expectedNames);
        if (old != Old::None)
            QCOMPARE(modeOf(target) & 07777, mode_t(0640));
        if (old == Old::TwoNames) {
            QCOMPARE(contentOf(dir.filePath(QStringLiteral("other.zq"))), QByteArray("new\r\n"));
            QCOMPARE(contentOf(dir.filePath(QStringLiteral("c1a0.zq.old-text"))), QByteArray("someone's\n"));
        }
    }

    // Between the choice of the file and the commit another program may
    // move it away and put a file of its own in its place, or make one of
    // that name: that file is never written over or replaced.
    void neverTakesANameAnotherFileTookMeanwhile_data()
    {
        QTest::addColumn<Old>("old");
        QTest::newRow("replace") << Old::OneName;
        QTest::newRow("in place") << Old::TwoNames;
        QTest::newRow("new file") << Old::None;
    }

    // A commit refused (EBUSY: a mount point the look did not see) after the
    // new text got a name of its own, which cannot be removed: the save says
    // where that text is rather than write in place and leave it unsaid.
    void saysWhereTheNewTextIsLeftWhenItsNameCannotGo()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        fault.call = Call::RenameOver;
        fault.error = EBUSY;
        fault.keepsNewTextNames = true;
        QString reason;
        QString warning;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason, 64 * 1024, &warning);
        fault = InjectedFault();
        QStringList left = names(dir.path());
        left.removeOne(QStringLiteral("c1a0.zq"));
        QCOMPARE(left.size(), 1);
        const QString said = saved ? warning : reason;
        QVERIFY2(said.contains(dir.filePath(left.first())), qPrintable(QStringLiteral("said: ") + said));
    }

    void neverTakesANameAnotherFileTookMeanwhile()
    {
        QFETCH(Old, old);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        if (old != Old::None)
            putFile(target, kOldContent);
        if (old == Old::TwoNames)
            makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));

        zq::OpenResult opened = platform_->openOutputFile(toText(target));
        QVERIFY2(opened.file, qPrintable(fromText(opened.reason)));
        QVERIFY(opened.file->write("new\r\n"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.zq"));
        putFile(theirs, "theirs\r\n");
        QVERIFY2(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(target).constData()) == 0,
                 std::strerror(errno));
        const QStringList before = snapshot(dir.path());

        QVERIFY(!opened.file->commit());
        QCOMPARE(fromText(opened.file->reason()), old == Old::None ? kMadeMeanwhile : kMovedWhileSaved);
        opened.file.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    // The new file is in place, but the system cannot promise it outlives a
    // power loss: the save succeeds and the user hears so. A folder that may
    // be written into but not read is synced with its whole filesystem.
    void warnsOfAFolderThatCannotBeSynced_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("warned");
        QTest::newRow("the folder's sync fails") << Call::SyncFolder << EIO << true;
        QTest::newRow("the folder cannot be opened") << Call::OpenFolder << EMFILE << true;
        QTest::newRow("the folder may not be read") << Call::OpenFolder << EACCES << false;
        // What a filesystem that cannot sync says.
        QTest::newRow("the file cannot be synced there") << Call::SyncFile << EINVAL << true;
        QTest::newRow("the folder cannot be synced there") << Call::SyncFolder << ENOTSUP << true;
    }

    void warnsOfAFolderThatCannotBeSynced()
    {
        QFETCH(Call, call);
        QFETCH(int, error);
        QFETCH(bool, warned);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        fault.call = call;
        fault.error = error;
        fault.folder = QFile::encodeName(dir.path());
        QString reason;
        QString warning;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason, 64 * 1024, &warning);
        fault = InjectedFault();
        QVERIFY2(saved, qPrintable(reason));
        QCOMPARE(warning, warned ? QLatin1String("the system could not confirm that it is on the disk: ")
                                       + systemReason(error) + QLatin1Char('.')
                                 : QString());
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
    }

    // ext2, among others, cannot take the room for a file ahead (fallocate
    // says EOPNOTSUPP): a save in place asks how much room is free instead.
    void checksTheRoomWhereTheFilesystemCannotReserveIt_data()
    {
        QTest::addColumn<qlonglong>("freeBytes"); // -1: what the disk has
        QTest::newRow("room enough") << qlonglong(-1);
        QTest::newRow("disk full") << qlonglong(0);
    }

    void checksTheRoomWhereTheFilesystemCannotReserveIt()
    {
        QFETCH(qlonglong, freeBytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        const QStringList before = names(dir.path());
        const QString text = lines(2000);

        fault.call = Call::Reserve;
        fault.error = EOPNOTSUPP;
        fault.file = QFile::encodeName(target);
        fault.freeBytes = freeBytes;
        QString reason;
        const bool saved = save(*platform_, target, text, reason);
        fault = InjectedFault();
        QCOMPARE(names(dir.path()), before);
        if (freeBytes < 0) {
            QVERIFY2(saved, qPrintable(reason));
            QCOMPARE(contentOf(target), withCrLf(text));
            return;
        }
        QVERIFY(!saved);
        QCOMPARE(reason, systemReason(ENOSPC));
        QCOMPARE(contentOf(target), kOldContent);
    }

    // libattr's attr_copy_fd skips, without a word, the attributes that
    // /etc/xattr.conf names (user.Beagle.* among them), and a new file has
    // none of the old one's inode flags (chattr): a replace gives it them
    // all, or the old file is written in place.
    void keepsWhatACopyWouldLose_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("flagsFail"); // a new file cannot take them
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("an attribute libattr skips") << QByteArray("user.Beagle.id") << 0 << false << false;
        QTest::newRow("the flags nodump, noatime, sync")
            << QByteArray() << int(FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL) << false << false;
        QTest::newRow("flags a new file cannot take") << QByteArray() << int(FS_NODUMP_FL) << true << true;
    }

    void keepsWhatACopyWouldLose()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(int, flags);
        QFETCH(bool, flagsFail);
        QFETCH(bool, inPlace);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        const QByteArray path = QFile::encodeName(target);
        putFile(target, kOldContent);
        if (!attribute.isEmpty() && ::setxattr(path.constData(), attribute.constData(), "c1a0", 4, 0) != 0)
            QSKIP(qPrintable(QLatin1String("no such attributes here: ") + systemReason(errno)));
        const auto flagsOf = [&] {
            int now = -1;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0)
                now = -1;
            ::close(fd);
            return now;
        };
        if (flags != 0) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            int wanted = flagsOf() | flags;
            const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
            const int error = errno;
            ::close(fd);
            if (!set || (flagsOf() & flags) != flags)
                QSKIP(qPrintable(QLatin1String("this filesystem keeps no such flags: ") + systemReason(error)));
        }
        const ino_t inode = inodeOf(target);

        if (flagsFail) {
            fault.call = Call::SetFlags;
            fault.error = EPERM;
        }
        QString reason;
        const bool saved = save(*platform_, target, QStringLiteral("new\n"), reason);
        fault = InjectedFault();
        QVERIFY2(saved, qPrintable(reason));
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(inodeOf(target) == inode, inPlace);
        QCOMPARE(names(dir.path()), QStringList{QStringLiteral("c1a0.zq")});
        if (!attribute.isEmpty()) {
            char value[16] = {};
            QCOMPARE(::getxattr(path.constData(), attribute.constData(), value, sizeof value), ssize_t(4));
            QCOMPARE(QByteArray(value), QByteArray("c1a0"));
        }
        QCOMPARE(flagsOf() & flags, flags);
    }

    // Attributes only root may set, which libattr's copy skips too.
    void keepsAttributesOnlyRootMaySet_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::newRow("security.evm") << QByteArray("security.evm");
        QTest::newRow("trusted.SGI_ACL_FILE") << QByteArray("trusted.SGI_ACL_FILE");
    }

    void keepsAttributesOnlyRootMaySet()
    {
        if (::geteuid() != 0)
            QSKIP("only root may set these attributes");
        QFETCH(QByteArray, attribute);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        const QByteArray path = QFile::encodeName(target);
        putFile(target, kOldContent);
        QVERIFY2(::setxattr(path.constData(), attribute.constData(), "c1a0", 4, 0) == 0, std::strerror(errno));

        QString reason;
        QVERIFY2(save(*platform_, target, QStringLiteral("new\n"), reason), qPrintable(reason));
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        char value[16] = {};
        QCOMPARE(::getxattr(path.constData(), attribute.constData(), value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("c1a0"));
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
        QTest::newRow("another user's 664 file, saved by a member of its group") << Shared::OthersFileGroupMember << true;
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
        // The file is another user's in a sticky folder: with
        // fs.protected_regular, no writer that may make it may open it.
        KernelGuard regular("protected_regular");
        if (kind == Shared::OthersFileStickyFolder)
            QVERIFY(regular.set("0"));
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
        // A save in place keeps its record in the state folder while it
        // writes, and there too the copy of the old text where the file's own
        // folder takes none: both are gone after the save.
        QCOMPARE(names(stateHome), inPlace && !newFile ? QStringList{QStringLiteral("zq-file-creator")} : QStringList());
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
        // Debian's desktops turn the guard on; a build machine may not, so it
        // is turned on for the length of this test.
        KernelGuard symlinks("protected_symlinks");
        QVERIFY(symlinks.set("1"));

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


    // With fs.protected_regular the kernel refuses any writer that may make
    // the file (`echo x > f`, vim, gio) a file that another user planted in
    // a sticky folder that others may write into; so must a save.
    void refusesAFilePlantedInAStickyFolder_data()
    {
        QTest::addColumn<QByteArray>("guard"); // fs.protected_regular
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("protected_regular=1, a folder everyone may write") << QByteArray("1") << 01777 << 0666;
        QTest::newRow("protected_regular=2, a folder its group may write") << QByteArray("2") << 01775 << 0664;
    }

    void refusesAFilePlantedInAStickyFolder()
    {
        if (::geteuid() != 0)
            QSKIP("only root can plant a file as another user and set the kernel's guard");
        QFETCH(QByteArray, guard);
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        KernelGuard regular("protected_regular");
        QVERIFY(regular.set(guard));

        QTemporaryDir dir;
        QTemporaryDir state;
        QVERIFY(dir.isValid() && state.isValid());
        setMode(dir.path(), 0755);
        chownPath(state.path(), kNobody, kNogroup);
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shared")));
        chownPath(shared, 0, kUsers);
        setMode(shared, static_cast<mode_t>(folderMode));
        const QString planted = shared + QLatin1String("/c1a0.zq");
        putFile(planted, kOldContent);
        chownPath(planted, kDaemon, kUsers);
        setMode(planted, static_cast<mode_t>(fileMode));
        const QStringList before = snapshot(dir.path());

        const SaveOutcome outcome = saveAs(Saver{kNobody, kNogroup, {kUsers}}, planted, state.path());
        QVERIFY(!outcome.saved);
        verifyRealReason(outcome.reason, EACCES);
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Someone without privileges who writes a file loses its setuid bit, and
    // its setgid bit where the group may run it: so does a save, for root
    // too, replaced or in place.
    void dropsSetIdBits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("twoNames"); // written in place
        QTest::addColumn<bool>("byRoot");
        QTest::addColumn<int>("expected");
        QTest::newRow("setuid, replaced by root") << 04755 << false << true << 0755;
        QTest::newRow("setuid and setgid, in place by root") << 06755 << true << true << 0755;
        QTest::newRow("setgid the group may not run, replaced by root") << 02745 << false << true << 02745;
        QTest::newRow("setgid the group may not run, in place by root") << 02745 << true << true << 02745;
        QTest::newRow("setuid, replaced by its owner") << 04755 << false << false << 0755;
        QTest::newRow("setuid, in place by its owner") << 04755 << true << false << 0755;
    }

    void dropsSetIdBits()
    {
        if (::geteuid() != 0)
            QSKIP("only root can save as root and as another user");
        QFETCH(int, mode);
        QFETCH(bool, twoNames);
        QFETCH(bool, byRoot);
        QFETCH(int, expected);

        QTemporaryDir dir;
        QTemporaryDir state;
        QVERIFY(dir.isValid() && state.isValid());
        setMode(dir.path(), 0755);
        chownPath(dir.path(), kNobody, kNogroup);
        chownPath(state.path(), kNobody, kNogroup);
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        chownPath(target, kNobody, kNogroup);
        setMode(target, static_cast<mode_t>(mode));
        if (twoNames)
            makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        const ino_t inode = inodeOf(target);

        const SaveOutcome outcome = saveAs(byRoot ? Saver{0, 0, {}} : Saver{kNobody, kNogroup, {}}, target, state.path());
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
        QCOMPARE(outcome.warning, QString());
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(inodeOf(target) == inode, twoNames);
        QCOMPARE(QString::number(modeOf(target) & 07777, 8), QString::number(expected, 8));
    }

    // Each way the write over the old file can fail leaves one of the two
    // texts whole, and the message says which and where.
    void inPlaceFailuresKeepOneTextWhole_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("once");
        QTest::addColumn<QString>("outcome"); // "unchanged", "put back" or "kept"

        QTest::newRow("no room for the new text") << Call::Reserve << ENOSPC << false << QStringLiteral("unchanged");
        QTest::newRow("disk full during the overwrite")
            << Call::Overwrite << ENOSPC << true << QStringLiteral("put back");
        QTest::newRow("overwrite and restore fail") << Call::Overwrite << EIO << false << QStringLiteral("kept");
        QTest::newRow("sync fails, and again after the restore")
            << Call::SyncFile << EIO << false << QStringLiteral("kept");
    }

    void inPlaceFailuresKeepOneTextWhole()
    {
        QFETCH(Call, call);
        QFETCH(int, error);
        QFETCH(bool, once);
        QFETCH(QString, outcome);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        // A second name makes the save write in place.
        makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        const QStringList before = names(dir.path());

        fault.call = call;
        fault.error = error;
        fault.once = once;
        fault.file = QFile::encodeName(target);
        QString reason;
        // Longer than the block the old text takes.
        const bool saved = save(*platform_, target, lines(400), reason);
        fault = InjectedFault();
        QVERIFY(!saved);
        // The user has heard how it ended: no record is left for a later start.
        QCOMPARE(names(state_.filePath(QStringLiteral("zq-file-creator"))), QStringList());

        const QStringList copies = copiesIn(dir.path());
        if (outcome == QLatin1String("kept")) {
            QCOMPARE(copies, QStringList{QStringLiteral("c1a0.zq.old-text")});
            const QString copy = dir.filePath(copies.first());
            QCOMPARE(contentOf(copy), kOldContent);
            QCOMPARE(modeOf(copy) & 0777, mode_t(0600));
            QCOMPARE(reason, systemReason(error) + QLatin1String(". The old text could not be put back (")
                                 + systemReason(error) + QLatin1String("); it is kept in \"") + copy
                                 + QLatin1String("\"."));
            return;
        }
        QCOMPARE(contentOf(target), kOldContent);
        QCOMPARE(copies, QStringList());
        QCOMPARE(names(dir.path()), before);
        QCOMPARE(reason, outcome == QLatin1String("put back")
                             ? systemReason(error) + QLatin1String(". The old text was put back.")
                             : systemReason(error));
    }

    // Two saves writing over one file in place at once would mix their
    // texts: the second waits while the first holds the file's lock, and
    // gives up after about two seconds, with the reason.
    void twoSavesInPlaceNeverMixTheirTexts_data()
    {
        QTest::addColumn<bool>("firstEndsMeanwhile");
        QTest::newRow("the first save ends while the second waits") << true;
        QTest::newRow("the first save holds the file throughout") << false;
    }

    void twoSavesInPlaceNeverMixTheirTexts()
    {
        QFETCH(bool, firstEndsMeanwhile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        const QString other = dir.filePath(QStringLiteral("other.zq"));
        putFile(target, kOldContent);
        makeHardLink(target, other);
        const QString first = lines(2000);

        int held[2];
        int go[2];
        QVERIFY(::pipe(held) == 0 && ::pipe(go) == 0);
        InjectedFault hold;
        hold.call = Call::Hold;
        hold.file = QFile::encodeName(target);
        hold.held = held[1];
        hold.go = go[0];
        // The first save stops once its text is over the old one, before it
        // cuts the file to its length.
        const Child child = startChild(savingAs(thisUser(), target, state_.path(), hold, first));
        ::close(held[1]);
        ::close(go[0]);
        auto closePipes = qScopeGuard([&] {
            ::close(held[0]);
            ::close(go[1]);
        });
        char byte = 0;
        const bool holding = ::read(held[0], &byte, 1) == 1;
        std::thread release;
        if (holding && firstEndsMeanwhile)
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::syscall(SYS_write, go[1], "x", 1);
            });
        const SaveOutcome second = holding ? saveHere(target, QStringLiteral("second\n")) : SaveOutcome{};
        if (release.joinable())
            release.join();
        else
            ::syscall(SYS_write, go[1], "x", 1);
        const SaveOutcome firstOutcome = finishChild(child);
        QVERIFY2(holding, qPrintable(firstOutcome.reason));

        QVERIFY2(firstOutcome.saved, qPrintable(firstOutcome.reason));
        if (firstEndsMeanwhile) {
            QVERIFY2(second.saved, qPrintable(second.reason));
            QCOMPARE(contentOf(target), QByteArray("second\r\n"));
        } else {
            QVERIFY(!second.saved);
            QVERIFY2(second.reason.startsWith(QLatin1String("Another program holds a lock on the file")),
                     qPrintable(second.reason));
            QCOMPARE(contentOf(target), withCrLf(first));
        }
        QCOMPARE(contentOf(other), contentOf(target));
        QCOMPARE(names(dir.path()), (QStringList{QStringLiteral("c1a0.zq"), QStringLiteral("other.zq")}));
    }

    // A save that ends at any one of its file calls (killed, or a crash)
    // leaves a whole text where the user finds it: the old one or the new
    // one under the file's name, or the old one in the copy the README
    // points to. Nothing else stays but the hidden files the save makes on
    // the way and the record of a save in place, which a later start reads.
    void aSaveStoppedAtAnyCallLeavesOneTextWhole_data()
    {
        QTest::addColumn<Old>("old");
        QTest::addColumn<bool>("noUnnamedFiles");
        QTest::newRow("replace") << Old::OneName << false;
        QTest::newRow("replace through a named temporary file") << Old::OneName << true;
        QTest::newRow("in place") << Old::TwoNames << false;
        QTest::newRow("new file") << Old::None << false;
    }

    void aSaveStoppedAtAnyCallLeavesOneTextWhole()
    {
        QFETCH(Old, old);
        QFETCH(bool, noUnnamedFiles);
        const QString text = lines(50);
        const QByteArray newText = withCrLf(text);
        // Beside the file, or flattened to a name in the state folder.
        const QRegularExpression wholeCopy(QStringLiteral("^(%2F.*%2F)?c1a0\\.zq\\.old-text(-[a-z0-9]{4})?$"));
        const QRegularExpression partialCopy(QStringLiteral("^\\.(%2F.*%2F)?c1a0\\.zq\\.old-text-[a-z0-9]{6}$"));
        const QRegularExpression temporary(QStringLiteral("^\\.c1a0\\.zq\\.new-text-[a-z0-9]{6}$"));
        // Interrupted, being written (hidden), or marked done once the save was made.
        const QRegularExpression record(QStringLiteral("^\\.?(interrupted|done)-save-[a-z0-9]{8}$"));
        std::map<QString, QList<int>> left; // what stayed, after a stop at which calls

        int calls = 0;
        for (int stopAt = 1;; ++stopAt) {
            QVERIFY2(stopAt < 1000, "the save never ends");
            QTemporaryDir dir;
            QTemporaryDir state;
            QVERIFY(dir.isValid() && state.isValid());
            const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
            if (old != Old::None)
                putFile(target, kOldContent);
            if (old == Old::TwoNames)
                makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));

            InjectedFault stop;
            stop.call = Call::Stop;
            stop.stopAt = stopAt;
            stop.noUnnamedFiles = noUnnamedFiles;
            const SaveOutcome outcome = inChild(savingAs(thisUser(), target, state.path(), stop, text));
            if (outcome.saved) {
                QCOMPARE(contentOf(target), newText);
                calls = stopAt - 1;
                break;
            }
            QCOMPARE(outcome.reason, QStringLiteral("the saving process ended with status %1").arg(9 << 8));

            const bool named = QFileInfo::exists(target);
            const QByteArray now = named ? contentOf(target) : QByteArray();
            bool copyWhole = false;
            const auto look = [&](const QString& where, const QString& name, const QString& path) {
                if (where == QLatin1String("the folder") && name == QLatin1String("c1a0.zq"))
                    return;
                if (where == QLatin1String("the folder") && name == QLatin1String("other.zq")) {
                    QCOMPARE(contentOf(path), now);
                } else if (wholeCopy.match(name).hasMatch()) {
                    QCOMPARE(contentOf(path), kOldContent);
                    copyWhole = true;
                    left[QLatin1String("NAME.old-text in ") + where] << stopAt;
                } else if (partialCopy.match(name).hasMatch()) {
                    left[QLatin1String(".NAME.old-text-XXXXXX in ") + where] << stopAt;
                } else if (temporary.match(name).hasMatch()) {
                    left[QLatin1String(".NAME.new-text-XXXXXX in ") + where] << stopAt;
                } else if (record.match(name).hasMatch()) {
                    left[QLatin1String("the save's record in ") + where] << stopAt;
                } else {
                    QFAIL(qPrintable(
                        QStringLiteral("after a stop at call %1, %2 is left in %3").arg(stopAt).arg(name, where)));
                }
            };
            for (const QString& name : names(dir.path()))
                look(QStringLiteral("the folder"), name, dir.filePath(name));
            for (const QString& name : names(state.path()))
                if (name != QLatin1String("zq-file-creator"))
                    look(QStringLiteral("the state folder"), name.section(QLatin1Char('/'), 1), state.filePath(name));
            if (QTest::currentTestFailed())
                return;
            const bool whole = now == kOldContent || now == newText || (old == Old::None && !named) || copyWhole;
            QVERIFY2(whole, qPrintable(QStringLiteral("after a stop at call %1 the file holds \"%2\" and no copy "
                                                      "holds the old text")
                                           .arg(stopAt)
                                           .arg(QString::fromLatin1(now.left(60)))));
        }
        QString summary;
        for (const auto& [what, at] : left) {
            QStringList numbers;
            for (const int call : at)
                numbers << QString::number(call);
            summary += QLatin1String("\n  ") + what + QLatin1String(" after a stop at call ") + numbers.join(u',');
        }
        qInfo("%s: stopped at each of its %d file calls in turn; left:%s", QTest::currentDataTag(), calls,
              summary.isEmpty() ? " nothing" : qPrintable(summary));
    }

    // A save in place that never returned leaves a record that the next
    // start reads once: which file it was writing, and where its old text is.
    void theNextStartFindsASaveInPlaceThatNeverReturned()
    {
        QTemporaryDir dir;
        QTemporaryDir state;
        QVERIFY(dir.isValid() && state.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        int held[2];
        int go[2]; // never written to: the save waits until it is killed
        QVERIFY(::pipe(held) == 0 && ::pipe(go) == 0);
        InjectedFault hold;
        hold.call = Call::Hold;
        hold.file = QFile::encodeName(target);
        hold.held = held[1];
        hold.go = go[0];
        const Child child = startChild(savingAs(thisUser(), target, state.path(), hold, lines(100)));
        ::close(held[1]);
        ::close(go[0]);
        char byte = 0;
        const bool holding = ::read(held[0], &byte, 1) == 1;
        const QByteArray stateWas = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", stateWas); });
        zq::qt::LinuxFileSystem files;
        // A start while the save runs passes over the record the save holds.
        const QStringList whileRunning = names(state.path());
        const std::size_t toldWhileRunning = holding ? zq::save::takeInterruptedSaves(files).size() : 0;
        const QStringList afterThatStart = names(state.path());
        ::kill(child.pid, SIGKILL);
        const SaveOutcome outcome = finishChild(child);
        ::close(held[0]);
        ::close(go[1]);
        QVERIFY2(holding, qPrintable(outcome.reason));
        QVERIFY2(whileRunning.filter(QRegularExpression(QStringLiteral("/interrupted-save-"))).size() == 1,
                 qPrintable(whileRunning.join(u' ')));
        QCOMPARE(toldWhileRunning, std::size_t(0));
        QCOMPARE(afterThatStart, whileRunning);

        const std::vector<zq::save::InterruptedSave> found = zq::save::takeInterruptedSaves(files);
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(fromText(found.front().file), target);
        const QString copy = dir.filePath(QStringLiteral("c1a0.zq.old-text"));
        QCOMPARE(fromText(found.front().copy), copy);
        QCOMPARE(contentOf(copy), kOldContent);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                     .match(fromText(found.front().time))
                     .hasMatch(),
                 qPrintable(fromText(found.front().time)));
        // Told once: the record is gone, the copy stays.
        QCOMPARE(zq::save::takeInterruptedSaves(files).size(), std::size_t(0));
        QCOMPARE(contentOf(copy), kOldContent);
    }

    // Where the state folder cannot be had, or is not the user's alone, an
    // in-place save goes on with its copy beside the file; no folder is
    // made outside the user's home, and a start reads nothing there.
    void aStateFolderThatCannotBeUsedIsPassedOver_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("no HOME and no XDG_STATE_HOME") << QStringLiteral("unset");
        QTest::newRow("a HOME that does not exist") << QStringLiteral("no home");
        QTest::newRow("XDG_STATE_HOME outside the home") << QStringLiteral("outside");
        QTest::newRow("a state folder that others may write in") << QStringLiteral("open");
        QTest::newRow("a FIFO in the state folder's place") << QStringLiteral("fifo");
    }

    void aStateFolderThatCannotBeUsedIsPassedOver()
    {
        QFETCH(QString, shape);
        QTemporaryDir dir;
        QTemporaryDir place;
        QVERIFY(dir.isValid() && place.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        putFile(target, kOldContent);
        makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        const QString home = place.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        QString stateHome = place.filePath(QStringLiteral("state"));
        const QString folder = stateHome + QStringLiteral("/zq-file-creator");
        if (shape == QLatin1String("open") || shape == QLatin1String("fifo")) {
            QVERIFY(QDir().mkpath(stateHome));
            if (shape == QLatin1String("open")) {
                QVERIFY(QDir().mkpath(folder));
                QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
                // Planted by another: a record of a save that was never made.
                putFile(dir.filePath(QStringLiteral("planted.old-text")), "planted");
                putFile(folder + QStringLiteral("/interrupted-save-planted"),
                        QByteArray::fromStdString(
                            zq::save::recordBytes({target.toStdU16String(),
                                                   dir.filePath(QStringLiteral("planted.old-text")).toStdU16String(),
                                                   u"2027-01-01 10:00",
                                                   {}})));
            } else {
                QVERIFY(::mkfifo(QFile::encodeName(folder).constData(), 0600) == 0);
            }
        }
        const QString noHome = place.filePath(QStringLiteral("nonexistent"));
        const auto environment = [=] {
            ::unsetenv("XDG_STATE_HOME");
            ::unsetenv("HOME");
            if (shape == QLatin1String("no home"))
                ::setenv("HOME", QFile::encodeName(noHome).constData(), 1);
            else if (shape != QLatin1String("unset"))
                ::setenv("HOME", QFile::encodeName(home).constData(), 1);
            if (shape == QLatin1String("outside") || shape == QLatin1String("open") || shape == QLatin1String("fifo"))
                ::setenv("XDG_STATE_HOME", QFile::encodeName(stateHome).constData(), 1);
        };
        const SaveOutcome outcome = inChild([&] {
            environment();
            return saveHere(target);
        });
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("other.zq"))), QByteArray("new\r\n"));
        QStringList left = {QStringLiteral("c1a0.zq"), QStringLiteral("other.zq")};
        if (shape == QLatin1String("open"))
            left.append(QStringLiteral("planted.old-text"));
        QCOMPARE(names(dir.path()), left);
        QVERIFY2(!QFileInfo::exists(noHome), "a folder was made for a home that does not exist");
        if (shape == QLatin1String("outside"))
            QVERIFY2(!QFileInfo::exists(stateHome), "a folder was made outside the home");

        // A start reads nothing in a folder that is not the user's alone.
        const SaveOutcome started = inChild([&] {
            environment();
            zq::qt::LinuxFileSystem files;
            const std::size_t told = zq::save::takeInterruptedSaves(files).size();
            return SaveOutcome{told == 0, QStringLiteral("told of %1 saves").arg(told), {}};
        });
        QVERIFY2(started.saved, qPrintable(started.reason));
    }

    // A file that is a mount point (mount --bind src dst) cannot be renamed
    // over (EBUSY): it is written in place.
    void savesAMountedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("src")) && QDir(dir.path()).mkpath(QStringLiteral("d")));
        const QString source = dir.filePath(QStringLiteral("src/r.zq"));
        const QString mounted = dir.filePath(QStringLiteral("d/c1a0.zq"));
        putFile(source, kOldContent);
        putFile(mounted, QByteArray());
        const QStringList before = names(dir.path());

        const SaveOutcome outcome = inChild([&] {
            if (const QByteArray why = enterMountNamespace(); !why.isEmpty())
                return SaveOutcome{false, QLatin1String("SKIP ") + QString::fromUtf8(why), {}};
            if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(mounted).constData(), nullptr, MS_BIND,
                        nullptr)
                != 0)
                return SaveOutcome{false, QLatin1String("SKIP mount --bind: ") + systemReason(errno), {}};
            return saveHere(mounted);
        });
        if (outcome.reason.startsWith(QLatin1String("SKIP ")))
            QSKIP(qPrintable(outcome.reason.mid(5)));
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
        QCOMPARE(outcome.warning, QString());
        QCOMPARE(contentOf(source), QByteArray("new\r\n"));
        QCOMPARE(contentOf(mounted), QByteArray());
        QCOMPARE(names(dir.path()), before);
    }

    // Without /proc (a container or sandbox that does not mount it) a save
    // works from its descriptors and the names in its folders alone.
    void savesWithoutProc_data()
    {
        QTest::addColumn<Old>("old");
        QTest::addColumn<bool>("noLinkByDescriptor");
        QTest::newRow("new file") << Old::None << false;
        QTest::newRow("replace") << Old::OneName << false;
        QTest::newRow("in place") << Old::TwoNames << false;
        QTest::newRow("through a dangling link") << Old::DanglingLink << false;
        QTest::newRow("new file, no linking by descriptor") << Old::None << true;
        QTest::newRow("replace, no linking by descriptor") << Old::OneName << true;
    }

    void savesWithoutProc()
    {
        QFETCH(Old, old);
        QFETCH(bool, noLinkByDescriptor);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("c1a0.zq"));
        QString savedThrough = target;
        if (old == Old::OneName || old == Old::TwoNames) {
            putFile(target, kOldContent);
            setMode(target, 0640);
        }
        if (old == Old::TwoNames)
            makeHardLink(target, dir.filePath(QStringLiteral("other.zq")));
        if (old == Old::DanglingLink) {
            savedThrough = dir.filePath(QStringLiteral("link.zq"));
            makeLink(savedThrough, QStringLiteral("c1a0.zq"));
        }
        QStringList expectedNames = names(dir.path());
        if (old == Old::None || old == Old::DanglingLink) {
            expectedNames << QStringLiteral("c1a0.zq");
            expectedNames.sort();
        }

        const SaveOutcome outcome = inChild([&] {
            if (const QByteArray why = enterMountNamespace(); !why.isEmpty())
                return SaveOutcome{false, QLatin1String("SKIP ") + QString::fromUtf8(why), {}};
            if (::mount("zq-no-proc", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0)
                return SaveOutcome{false, QLatin1String("SKIP cannot hide /proc: ") + systemReason(errno), {}};
            if (::access("/proc/self/fd", F_OK) == 0)
                return SaveOutcome{false, QStringLiteral("/proc/self/fd is still there"), {}};
            fault.noLinkByDescriptor = noLinkByDescriptor;
            return saveHere(savedThrough);
        });
        if (outcome.reason.startsWith(QLatin1String("SKIP ")))
            QSKIP(qPrintable(outcome.reason.mid(5)));
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
        QCOMPARE(outcome.warning, QString());
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(names(dir.path()), expectedNames);
        if (old == Old::OneName)
            QCOMPARE(modeOf(target) & 07777, mode_t(0640));
        if (old == Old::DanglingLink)
            QCOMPARE(linkText(savedThrough), QStringLiteral("c1a0.zq"));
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

// The cases only root can run; run_as_root.sh runs them, and ctest shows
// them as skipped when it cannot.
const QStringList kRootOnly = {
    QStringLiteral("keepsOwner"),
    QStringLiteral("keepsAttributesOnlyRootMaySet"),
    QStringLiteral("keepsTheFileWhoItIs"),
    QStringLiteral("refusesALinkPlantedInAStickyFolder"),
    QStringLiteral("refusesAFilePlantedInAStickyFolder"),
    QStringLiteral("dropsSetIdBits"),
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    OutputFileTest test;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.removeAll(QStringLiteral("--root-only")) > 0) {
        arguments += kRootOnly;
    } else if (arguments.size() == 1) {
        const QMetaObject* meta = test.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private
                && method.parameterCount() == 0 && !name.endsWith(QLatin1String("_data"))
                && !name.startsWith(QLatin1String("init")) && !name.startsWith(QLatin1String("cleanup"))
                && !kRootOnly.contains(name))
                arguments << name;
        }
    }
    return QTest::qExec(&test, arguments);
}

#include "output_file_test.moc"
