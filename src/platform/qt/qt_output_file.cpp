#include "qt_output_file.h"

#include "qt_platform.h"
#include "qt_text.h"

#include <QFile>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A save replaces the file (the text goes to a new file in the same folder,
// which takes the old one's name by rename(2) once it is whole and on the
// disk) only where the new file can be everything the old one was: the same
// owner and group, mode, access control list and extended attributes, and the
// only name of its file. Elsewhere it writes over the old file in place, after
// a copy of the old bytes is on the disk, and puts them back when the write
// fails: a file of someone else's, one with other names (hard links), one in a
// folder that takes no new file. That is what vim (backupcopy=auto) and GLib's
// g_file_replace do, so a file keeps who it is whichever of them saves it.
//
// Every path is opened by the kernel, never resolved by hand, so that each
// guard it applies to opening a path (fs.protected_symlinks among them)
// applies to the save; from then on the save works from the descriptors.

namespace zq::qt {

namespace {

Text systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toStdU16String();
}

Text displayed(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path)).toStdU16String();
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // 0, or the errno of a close that failed (NFS reports write errors there).
    int close()
    {
        const int fd = release();
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_ = -1;
};

// The kernel's name for an open file: opening it reopens that very file.
std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool unsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// 0 or the errno; some filesystems cannot sync at all, which is no failure.
int syncFile(int fd)
{
    return ::fsync(fd) != 0 && !unsupported(errno) ? errno : 0;
}

// Syncs the folder so that a name given or removed in it outlives a power
// loss. A folder the user may write into but not read (mode 733) cannot be
// opened to be synced: the filesystem it is on is synced instead.
int syncFolder(int folder, int fileOnSameDisk)
{
    const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable)
        return errno == EACCES && ::syncfs(fileOnSameDisk) != 0 && !unsupported(errno) ? errno : 0;
    return syncFile(readable.get());
}

int writeAll(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return 0;
}

// Copies size bytes from the start of one file to the start of another.
int copyBytes(int from, int to, off_t size)
{
    std::string buffer(64 * 1024, '\0');
    for (off_t offset = 0; offset < size;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // shorter than it was: someone else is writing it
        if (const int error = writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), offset))
            return error;
        offset += got;
    }
    return 0;
}

std::string randomLetters(int count)
{
    static std::mt19937 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters;
    for (int i = 0; i < count; ++i)
        letters += kLetters[random() % (sizeof kLetters - 1)];
    return letters;
}

// Short, whatever the target's name: any name the filesystem allows can be
// saved over.
std::string temporaryName()
{
    return ".zq-" + randomLetters(8) + ".tmp";
}

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::filesystem::path whole(path);
    // NOTE: not folder = ".", for which g++ 12 at -O2 warns of an overlap
    // that cannot happen (-Wrestrict).
    folder = whole.has_parent_path() ? whole.parent_path().string() : std::string(1, '.');
    name = whole.filename().string();
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file with no name until the text in it is whole, so that a save killed
// half-way leaves nothing behind; where the filesystem has no unnamed files,
// one with a short name of its own. name is left empty for an unnamed file.
Descriptor createTemporary(int folder, mode_t mode, std::string& name, int& error)
{
    name.clear();
    Descriptor fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        error = fd ? 0 : errno;
        return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName();
        fd.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) {
            error = fd ? 0 : errno;
            if (!fd)
                name.clear();
            return fd;
        }
    }
    name.clear();
    error = EEXIST;
    return fd;
}

// The owner and group of the old file, its extended attributes and its mode
// or access control list, onto the new one; false where any of them cannot
// be had, for then the new file would not be the same file.
bool takeOver(int old, const struct stat& info, const std::string& oldPath, int replacement)
{
    if (::fchown(replacement, info.st_uid, info.st_gid) != 0)
        return false;
    // The kernel drops a file capability on any write; a new text must not
    // carry one either.
    const auto keepAttribute = [](const char* name, struct error_context* context) -> int {
        return std::strcmp(name, "security.capability") != 0 && attr_copy_check_permissions(name, context);
    };
    if (::attr_copy_fd(oldPath.c_str(), old, "the new file", replacement, keepAttribute, nullptr) != 0)
        return false;
    if (::perm_copy_fd(oldPath.c_str(), old, "the new file", replacement, nullptr) != 0)
        return false;
    struct stat now {};
    if (::fstat(replacement, &now) != 0)
        return false;
    return (now.st_mode & (S_ISUID | S_ISGID)) == 0 || ::fchmod(replacement, now.st_mode & 0777 & ~S_ISVTX) == 0;
}

// Written into a new file that takes the target's name once it is whole.
class ReplacingOutput final : public OutputFile {
public:
    // name is the target's name in folder; replacing says whether a file of
    // that name is there to be replaced. placeholder: an empty file the save
    // itself made there, removed again when the save fails.
    ReplacingOutput(Descriptor folder, std::string name, bool replacing, Descriptor file, std::string temporary,
                    bool placeholder)
        : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)), file_(std::move(file)),
          replacing_(replacing), placeholder_(placeholder)
    {
    }

    ~ReplacingOutput() override
    {
        if (committed_)
            return;
        if (!temporary_.empty())
            ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        struct stat info {};
        if (placeholder_ && ::fstatat(folder_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode) && info.st_size == 0)
            ::unlinkat(folder_.get(), name_.c_str(), 0);
    }

    bool write(std::string_view bytes) override
    {
        if (!file_)
            return false;
        while (!bytes.empty()) {
            const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(written < 0 ? errno : EIO);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    bool commit() override
    {
        if (!file_)
            return false;
        // fsync rather than fdatasync: the owner, rights and attributes must
        // survive a power loss as well as the text.
        if (const int error = syncFile(file_.get()))
            return fail(error);
        if (const int error = giveName())
            return fail(error);
        committed_ = true;
        temporary_.clear();
        // The text is in place; only the system's promise that it outlives a
        // power loss is missing, and the user can save again.
        if (const int error = syncFolder(folder_.get(), file_.get()))
            warning_ = u"the system could not confirm that it is on the disk: " + systemReason(error) + u".";
        else if (const int closeError = file_.close())
            warning_ = u"the system could not confirm that it is on the disk: " + systemReason(closeError) + u".";
        return true;
    }

    Text reason() const override { return reason_; }
    Text warning() const override { return warning_; }

private:
    bool fail(int error)
    {
        reason_ = systemReason(error);
        file_.reset();
        return false;
    }

    // 0 or the errno. A new file never takes the place of one that someone
    // else made meanwhile.
    int giveName()
    {
        const int folder = folder_.get();
        if (temporary_.empty() && !replacing_) {
            if (::linkat(AT_FDCWD, descriptorPath(file_.get()).c_str(), folder, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            return errno;
        }
        if (temporary_.empty()) {
            for (int attempt = 0;; ++attempt) {
                std::string name = temporaryName();
                if (::linkat(AT_FDCWD, descriptorPath(file_.get()).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW)
                    == 0) {
                    temporary_ = std::move(name);
                    break;
                }
                if (errno != EEXIST || attempt == 100)
                    return errno;
            }
        }
        if (replacing_)
            return ::renameat(folder, temporary_.c_str(), folder, name_.c_str()) == 0 ? 0 : errno;
        if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        return errno;
    }

    Descriptor folder_;
    std::string name_;
    std::string temporary_; // its name while it has one of its own
    Descriptor file_;
    bool replacing_;
    bool placeholder_;
    bool committed_ = false;
    Text reason_;
    Text warning_;
};

// Where a copy of the old text is kept while the file is written over: the
// user's own state folder, for a folder that takes no new file.
std::string stateFolder(int& error)
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else {
        error = ENOENT;
        return {};
    }
    std::error_code failed;
    std::filesystem::create_directories(base, failed);
    const std::string folder = base + "/zq-file-creator";
    error = failed ? failed.value() : (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0);
    return folder;
}

// Written over the old file, with a copy of the old bytes kept until the new
// ones are on the disk. The new bytes are held until commit, so that nothing
// of the old file changes before the whole text is known.
class InPlaceOutput final : public OutputFile {
public:
    InPlaceOutput(Descriptor folder, std::string name, std::string path, Descriptor file, Descriptor node,
                  const struct stat& info)
        : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)), file_(std::move(file)),
          node_(std::move(node)), info_(info)
    {
    }

    bool write(std::string_view bytes) override
    {
        if (!reason_.empty())
            return false;
        pending_.append(bytes);
        return true;
    }

    bool commit() override
    {
        if (!reason_.empty())
            return false;
        const int fd = file_.get();
        const off_t size = static_cast<off_t>(pending_.size());
        // Room for the new text first, so that a full disk is found before a
        // byte of the old file changes.
        if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && !unsupported(errno))
            return fail(systemReason(errno));
        Descriptor backup;
        std::string backupFolderPath;
        int backupFolder = -1;
        Descriptor stateFolderFd;
        if (info_.st_size > 0) {
            if (!keepOldText(backup, backupFolderPath, backupFolder, stateFolderFd))
                return false;
        }

        int error = writeAll(fd, pending_, 0);
        if (!error && ::ftruncate(fd, size) != 0)
            error = errno;
        if (!error)
            error = syncFile(fd);
        if (error)
            return restore(error, backup.get(), backupFolder);
        // Root's write keeps setuid and setgid, which a new text must not.
        if ((info_.st_mode & (S_ISUID | S_ISGID)) != 0 && ::geteuid() == 0)
            ::fchmod(fd, info_.st_mode & 0777 & ~S_ISVTX);
        if (backup && ::unlinkat(backupFolder, backupName_.c_str(), 0) != 0)
            warning_ = u"the copy of the old text, \"" + displayed(backupPath(backupFolderPath))
                       + u"\", could not be removed: " + systemReason(errno) + u".";
        return true;
    }

    Text reason() const override { return reason_; }
    Text warning() const override { return warning_; }

private:
    bool fail(Text reason)
    {
        reason_ = std::move(reason);
        return false;
    }

    std::string backupPath(const std::string& folder) const { return folder + '/' + backupName_; }

    // Beside the file where its folder takes one, else in the state folder;
    // named after the file, readable by the saving user alone.
    Descriptor createBackup(int folder, int& error)
    {
        const std::string base = name_.size() <= 200 ? "." + name_ : std::string(".zq");
        for (int attempt = 0; attempt < 100; ++attempt) {
            backupName_ = base + ".zq-backup-" + randomLetters(6);
            Descriptor fd(::openat(folder, backupName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd || errno != EEXIST) {
                error = fd ? 0 : errno;
                return fd;
            }
        }
        error = EEXIST;
        return Descriptor();
    }

    bool keepOldText(Descriptor& backup, std::string& backupFolderPath, int& backupFolder, Descriptor& stateFolderFd)
    {
        const Descriptor old(::open(descriptorPath(node_.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!old)
            return fail(u"The old text could not be read to keep a copy of it: " + systemReason(errno));
        int error = 0;
        backupFolderPath = std::filesystem::path(path_).parent_path().string();
        backupFolder = folder_.get();
        backup = createBackup(backupFolder, error);
        if (!backup) {
            int stateError = 0;
            backupFolderPath = stateFolder(stateError);
            if (!stateError) {
                stateFolderFd.reset(::open(backupFolderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                stateError = stateFolderFd ? 0 : errno;
            }
            if (stateError)
                return fail(u"No copy of the old text could be kept, beside the file (" + systemReason(error)
                            + u") or in \"" + displayed(backupFolderPath) + u"\" (" + systemReason(stateError) + u")");
            backupFolder = stateFolderFd.get();
            backup = createBackup(backupFolder, error);
            if (!backup)
                return fail(u"No copy of the old text could be kept in \"" + displayed(backupFolderPath)
                            + u"\": " + systemReason(error));
        }
        error = copyBytes(old.get(), backup.get(), info_.st_size);
        if (!error)
            error = syncFile(backup.get());
        if (!error)
            error = syncFolder(backupFolder, backup.get());
        if (error) {
            ::unlinkat(backupFolder, backupName_.c_str(), 0);
            backup.reset();
            return fail(u"No copy of the old text could be kept in \"" + displayed(backupPath(backupFolderPath))
                        + u"\": " + systemReason(error));
        }
        backupFolderPath_ = backupFolderPath;
        return true;
    }

    bool restore(int error, int backup, int backupFolder)
    {
        const int fd = file_.get();
        int restoreError = backup >= 0 ? copyBytes(backup, fd, info_.st_size) : 0;
        if (!restoreError && ::ftruncate(fd, info_.st_size) != 0)
            restoreError = errno;
        if (!restoreError)
            restoreError = syncFile(fd);
        if (!restoreError) {
            if (backup >= 0)
                ::unlinkat(backupFolder, backupName_.c_str(), 0);
            return fail(systemReason(error) + u". The old text was put back.");
        }
        return fail(systemReason(error) + u". The old text could not be put back (" + systemReason(restoreError)
                    + u"); it is kept in \"" + displayed(backupPath(backupFolderPath_)) + u"\".");
    }

    Descriptor folder_;
    std::string name_;
    std::string path_;
    Descriptor file_; // open for writing
    Descriptor node_; // the file as the kernel found it
    struct stat info_;
    std::string pending_;
    std::string backupName_;
    std::string backupFolderPath_;
    Text reason_;
    Text warning_;
};

OpenResult refuse(int error)
{
    return {nullptr, systemReason(error)};
}

OpenResult openNewFile(const std::string& path)
{
    std::string folderPath;
    std::string name;
    splitPath(path, folderPath, name);
    // O_PATH needs no read right: a folder of mode 733 takes new files too.
    Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return refuse(errno);
    std::string temporary;
    int error = 0;
    Descriptor file = createTemporary(folder.get(), 0666, temporary, error);
    if (!file)
        return refuse(error);
    return {std::make_unique<ReplacingOutput>(std::move(folder), std::move(name), false, std::move(file),
                                              std::move(temporary), false),
            {}};
}

} // namespace

OpenResult openOutputFile(const QString& path)
{
    const std::string given = QFile::encodeName(path).toStdString();
    Descriptor node(::open(given.c_str(), O_PATH | O_CLOEXEC));
    bool placeholder = false;
    if (!node) {
        if (errno != ENOENT)
            return refuse(errno);
        struct stat link {};
        if (::lstat(given.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return openNewFile(given);
        // A dangling link: the kernel makes the file it leads to, where its
        // guards allow, and the link stays a link.
        node.reset(::open(given.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
        if (!node)
            return refuse(errno);
        placeholder = true;
    }
    struct stat info {};
    if (::fstat(node.get(), &info) != 0)
        return refuse(errno);
    if (S_ISDIR(info.st_mode))
        return refuse(EISDIR);
    if (!S_ISREG(info.st_mode))
        return {nullptr, u"Not a regular file"};

    std::string real(4096, '\0');
    const ssize_t length = ::readlink(descriptorPath(node.get()).c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size())
        return refuse(length < 0 ? errno : ENAMETOOLONG);
    real.resize(static_cast<std::size_t>(length));
    std::string folderPath;
    std::string name;
    splitPath(real, folderPath, name);
    Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return refuse(errno);
    struct stat named {};
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, info))
        return {nullptr, u"The file was moved or replaced while it was being opened"};

    // A file its owner made read-only stays as it is, though the folder
    // would allow replacing it.
    Descriptor file(::open(descriptorPath(node.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!file)
        return refuse(errno);

    if (info.st_nlink == 1) {
        std::string temporary;
        int error = 0;
        // Readable by no one else until the old file's rights are copied.
        Descriptor replacement = createTemporary(folder.get(), 0600, temporary, error);
        if (replacement && takeOver(file.get(), info, real, replacement.get()))
            return {std::make_unique<ReplacingOutput>(std::move(folder), std::move(name), true,
                                                      std::move(replacement), std::move(temporary), placeholder),
                    {}};
        if (!temporary.empty())
            ::unlinkat(folder.get(), temporary.c_str(), 0);
    }
    return {std::make_unique<InPlaceOutput>(std::move(folder), std::move(name), std::move(real), std::move(file),
                                            std::move(node), info),
            {}};
}

OpenResult QtPlatform::openOutputFile(const Text& path)
{
    return qt::openOutputFile(toQString(path));
}

} // namespace zq::qt
