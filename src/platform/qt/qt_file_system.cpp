#include "qt_file_system.h"

#include "qt_text.h"

#include "save/save_policy.h"

#include <QFile>

#include <acl/libacl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zq::qt {

namespace {

using save::Failure;
using save::Handle;
using save::Identity;
using save::Target;
using Kind = Failure::Kind;

constexpr char16_t kReplacement = u'\uFFFD';
constexpr std::u16string_view kMovedWhileOpened = u"The file was moved or replaced while it was being opened";
constexpr std::u16string_view kMovedWhileSaved = u"The file was moved or replaced while it was being saved";
constexpr std::u16string_view kMadeMeanwhile = u"A file of that name was made while it was being saved";

// The inode flags (chattr) that a file's owner sets and a new file may
// lack: every one but append-only and immutable, which no save gets past.
constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
                             | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

Text systemReason(int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc 2.32 and later keep the text per thread
    return QString::fromLocal8Bit(std::strerror(error)).toStdU16String();
}

Failure failed(int error)
{
    const Kind kind = error == ENOSPC || error == EDQUOT ? Kind::NoRoom : error == EEXIST ? Kind::Exists : Kind::Other;
    return {kind, systemReason(error)};
}

// What failed, and the system's reason.
Failure failed(std::u16string_view what, int error)
{
    Failure failure = failed(error);
    failure.reason = Text(what) + u": " + failure.reason;
    return failure;
}

std::string encoded(const Text& text)
{
    return QFile::encodeName(toQString(text)).toStdString();
}

Text decoded(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes)).toStdU16String();
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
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

private:
    int fd_ = -1;
};

Identity identityOf(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

Identity identityOf(const struct statx& info)
{
    return {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), info.stx_ino};
}

// Errors of a filesystem that cannot do what was asked at all.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The bits the kernel drops when someone without privileges writes the
// file: setuid, and setgid where the group may run it.
mode_t setIdBits(mode_t mode)
{
    return S_ISUID | ((mode & S_IXGRP) != 0 ? S_ISGID : 0);
}

// ".NAME.new-text-XXXXXX", NAME cut short to fit, as the policy names the
// files of its own.
std::string ownName(std::string stem)
{
    const Text letters = save::randomLetters(6);
    const std::string suffix = ".new-text-" + std::string(letters.begin(), letters.end());
    while (!stem.empty() && 1 + stem.size() + suffix.size() > NAME_MAX) {
        std::size_t last = stem.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(stem[last]) & 0xC0) == 0x80)
            --last;
        stem.resize(last);
    }
    return "." + stem + suffix;
}

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string(1, '.')
             : slash == 0               ? std::string(1, '/')
                                        : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Qt's file dialog turns each byte of a name that is not UTF-8 into U+FFFD,
// so such a path may name another file than the one chosen.
Text notUtf8(const Text& path)
{
    const std::size_t slash = path.rfind(u'/');
    const Text name = slash == Text::npos ? path : path.substr(slash + 1);
    if (name.find(kReplacement) != Text::npos)
        return u"The name \"" + name
               + u"\" holds bytes that are not UTF-8, so this program cannot tell which file it names";
    const std::size_t bad = path.find(kReplacement);
    const std::size_t start = path.rfind(u'/', bad) + 1;
    const Text folder = path.substr(start, path.find(u'/', bad) - start);
    return u"The folder \"" + folder
           + u"\" on the way to the file has a name with bytes that are not UTF-8, so this program cannot tell which "
             u"file the path names";
}

// Whether another name in folder reads as name does: the dialog gives U+FFFD
// for each byte that is not UTF-8, so it cannot tell the two apart. A folder
// that cannot be read is taken to hold none.
bool sharedName(int folder, const std::string& name)
{
    const Text shown = decoded(name);
    if (shown.find(kReplacement) == Text::npos)
        return false;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool shared = false;
    while (const dirent* entry = ::readdir(entries))
        shared = shared || (entry->d_name != name && decoded(entry->d_name) == shown);
    ::closedir(entries);
    return shared;
}

// Removes name from folder where it is still the empty file identity.
void removeEmpty(int folder, const std::string& name, const Identity& identity)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(info) == identity
        && S_ISREG(info.st_mode) && info.st_size == 0)
        ::unlinkat(folder, name.c_str(), 0);
}

std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether an unnamed file can be given a name later. linkat(AT_EMPTY_PATH)
// refuses with ENOENT a process that may not link a file by its descriptor
// (before Linux 6.10, all but the privileged); asked for the name ".", which
// is always taken, it answers EEXIST once it would. Else /proc may do it.
bool canBeNamed(int file, int folder)
{
    if (::linkat(file, "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST)
        return true;
    struct stat mine {};
    struct stat viaProc {};
    return ::fstat(file, &mine) == 0 && ::stat(procPath(file).c_str(), &viaProc) == 0
           && identityOf(mine) == identityOf(viaProc);
}

// Gives an unnamed file the name name in folder; never over another file.
Failure link(int file, int folder, const std::string& name)
{
    if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return {};
    if (errno != ENOENT)
        return failed(errno);
    if (::linkat(AT_FDCWD, procPath(file).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return {};
    const int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        return {Kind::Other, u"The new file could not be given its name: this process may not name a file by its "
                             u"descriptor, and /proc, the other way to, is not mounted"};
    return failed(error);
}

bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Never over a file that has the name to.
Failure renameNoReplace(int folder, const std::string& from, const std::string& to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return failed(errno);
    // NOTE: FUSE filesystems without rename2 answer RENAME_NOREPLACE with
    // EINVAL. A second name, and then the first one removed, never takes a
    // name that is taken either.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        if (::unlinkat(folder, from.c_str(), 0) == 0)
            return {};
        const int error = errno;
        ::unlinkat(folder, to.c_str(), 0);
        return failed(error);
    }
    if (!noHardLinks(errno))
        return failed(errno);
    // Nor hard links: an empty file of the save's own claims the name, and
    // the rename replaces that.
    const Descriptor claim(::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim)
        return failed(errno);
    if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0)
        return {};
    const int error = errno;
    ::unlinkat(folder, to.c_str(), 0);
    return failed(error);
}

std::optional<std::string> attribute(int file, const char* name, int& error)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(file, name, nullptr, 0);
        if (size < 0) {
            error = errno;
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(file, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            error = errno;
            return std::nullopt;
        }
    }
}

// Every extended attribute of from onto to, but a file capability (the
// kernel drops one at any write; a new text must not carry one either) and
// the access control lists (perm_copy_fd's). Unlike libattr's attr_copy_fd,
// none is skipped: a file that would lose one is written in place.
Failure copyAttributes(int from, int to)
{
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0)
            return unsupported(errno) ? Failure{} : failed(u"Its extended attributes could not be listed", errno);
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return failed(u"Its extended attributes could not be listed", errno);
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (std::strcmp(name, "security.capability") == 0 || std::strcmp(name, "system.posix_acl_access") == 0
            || std::strcmp(name, "system.posix_acl_default") == 0)
            continue;
        const Text what = u"Its attribute " + decoded(name);
        int error = 0;
        const std::optional<std::string> value = attribute(from, name, error);
        if (!value)
            return failed(what + u" could not be read", error);
        // A label the system gave the new file already needs no right to set.
        if (attribute(to, name, error) == value)
            continue;
        if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0)
            return failed(what + u" cannot be given to a new file", errno);
    }
    return {};
}

// The owner's inode flags of from onto to.
Failure copyFlags(int from, int to)
{
    int old = 0;
    int now = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return unsupported(errno) || errno == ENOTTY ? Failure{} : failed(u"Its flags could not be read", errno);
    if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0)
        return failed(u"The new file's flags could not be read", errno);
    if ((now & kOwnersFlags) == (old & kOwnersFlags))
        return {};
    int wanted = (now & ~kOwnersFlags) | (old & kOwnersFlags);
    if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0)
        return failed(u"Its flags cannot be given to a new file", errno);
    if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0)
        return failed(u"The new file's flags could not be read", errno);
    if ((now & kOwnersFlags) != (old & kOwnersFlags))
        return {Kind::Other, u"Its flags cannot be given to a new file: the filesystem keeps other ones"};
    return {};
}

// The project ID (XFS, ext4 quotas by project) of from onto to.
Failure copyProject(int from, int to)
{
    struct fsxattr old {};
    struct fsxattr now {};
    if (::ioctl(from, FS_IOC_FSGETXATTR, &old) != 0)
        return unsupported(errno) || errno == ENOTTY ? Failure{} : failed(u"Its project ID could not be read", errno);
    if (::ioctl(to, FS_IOC_FSGETXATTR, &now) != 0)
        return failed(u"The new file's project ID could not be read", errno);
    if (now.fsx_projid == old.fsx_projid)
        return {};
    now.fsx_projid = old.fsx_projid;
    if (::ioctl(to, FS_IOC_FSSETXATTR, &now) != 0)
        return failed(u"Its project ID cannot be given to a new file", errno);
    return {};
}

// The folder a save keeps its own files in, "$XDG_STATE_HOME/zq-file-creator".
Failure statePath(std::string& bytes, Text& path)
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        bytes = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        bytes = std::string(home) + "/.local/state";
    else {
        path = u"~/.local/state/zq-file-creator";
        return {Kind::Other, u"Neither XDG_STATE_HOME nor HOME is set"};
    }
    bytes += "/zq-file-creator";
    path = decoded(bytes);
    return {};
}

} // namespace

LinuxFileSystem::~LinuxFileSystem()
{
    for (const auto& [folder, found] : found_)
        if (found.file >= 0)
            ::close(found.file);
}

std::string LinuxFileSystem::nameIn(Handle folder, const Text& name) const
{
    const auto found = found_.find(folder);
    return found != found_.end() && found->second.name == name ? found->second.bytes : encoded(name);
}

Failure LinuxFileSystem::openTarget(const Text& path, Target& target)
{
    const std::string given = encoded(path);
    Descriptor node(::open(given.c_str(), O_PATH | O_CLOEXEC));
    const int missing = node ? 0 : errno;
    if (missing == ENOENT && path.find(kReplacement) != Text::npos)
        return {Kind::Other, notUtf8(path)};
    // A dangling link: the kernel makes the file it leads to, with the
    // guards it applies to any writer, and the link stays a link.
    Descriptor made;
    if (missing == ENOENT) {
        struct stat link {};
        if (::lstat(given.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return openNewFile(path, target);
        made.reset(::open(given.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        if (!made)
            return failed(errno);
    } else if (missing != 0) {
        return failed(missing);
    }
    struct stat info {};
    // Kept open while the file is judged: an inode that is free again may
    // come back as another file of the same number.
    if (::fstat(node ? node.get() : made.get(), &info) != 0)
        return failed(errno);
    if (S_ISDIR(info.st_mode))
        return failed(EISDIR);
    if (!S_ISREG(info.st_mode))
        return {Kind::Other, u"Not a regular file"};

    // The folder and name of the file the kernel found: realpath() goes
    // over the path again by hand, so it must come to the same file.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
    if (!real)
        return failed(errno);
    std::string folderBytes;
    std::string name;
    splitPath(real.get(), folderBytes, name);
    Descriptor folder(::open(folderBytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        if (made)
            removeEmpty(AT_FDCWD, real.get(), identityOf(info));
        return failed(error);
    }
    const Identity identity = identityOf(info);
    struct DropMade {
        bool armed;
        int folder;
        const std::string& name;
        Identity identity;
        ~DropMade()
        {
            if (armed)
                removeEmpty(folder, name, identity);
        }
    } dropMade{static_cast<bool>(made), folder.get(), name, identity};
    if (sharedName(folder.get(), name))
        return {Kind::Other, notUtf8(path)};

    // Opened the way a writer that may make the file opens it, so that the
    // kernel judges the save as it judges `echo x > f` (fs.protected_regular).
    // Mode 0 marks a file this open made because the old one went meanwhile.
    Descriptor file(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!file)
        return errno == ELOOP ? Failure{Kind::Changed, Text(kMovedWhileOpened)} : failed(errno);
    struct statx now {};
    if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &now) != 0)
        return failed(errno);
    if (identityOf(now) != identity) {
        if (S_ISREG(now.stx_mode) && (now.stx_mode & 07777) == 0 && now.stx_size == 0 && now.stx_uid == ::geteuid()) {
            removeEmpty(folder.get(), name, identityOf(now));
            return {Kind::Changed, Text(kMovedWhileOpened)};
        }
        // NOTE: overlayfs copies a file of its lower layer up at its first
        // open for writing, a hard-linked one to a new inode: the file is
        // judged as opened, where the path leads to it now.
        struct stat again {};
        if (!S_ISREG(now.stx_mode) || ::stat(given.c_str(), &again) != 0 || identityOf(again) != identityOf(now))
            return {Kind::Changed, Text(kMovedWhileOpened)};
    }
    // NOTE: a file that is a mount point (mount --bind) cannot be renamed
    // over (EBUSY); its st_dev may equal its folder's.
    struct statx holder {};
    const bool mountRoot = (now.stx_attributes_mask & now.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                           || (::statx(folder.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &holder) == 0
                               && (holder.stx_mask & now.stx_mask & STATX_MNT_ID) != 0
                               && holder.stx_mnt_id != now.stx_mnt_id);

    dropMade.armed = false;
    target.folderPath = decoded(folderBytes);
    target.name = decoded(name);
    target.exists = true;
    target.placeholder = static_cast<bool>(made);
    target.identity = identityOf(now);
    target.links = now.stx_nlink;
    target.replaceable = !mountRoot;
    target.folder = folder.release();
    found_[target.folder] = Found{target.name, name, file.release()};
    return {};
}

Failure LinuxFileSystem::openNewFile(const Text& path, Target& target)
{
    const std::size_t slash = path.rfind(u'/');
    const Text folderPath = slash == Text::npos ? Text(u".") : slash == 0 ? Text(u"/") : path.substr(0, slash);
    const Text name = slash == Text::npos ? path : path.substr(slash + 1);
    // O_PATH needs no read right: a folder of mode 733 takes new files too.
    Descriptor folder(::open(encoded(folderPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return failed(errno);
    if (name.empty())
        return failed(ENOENT);
    target.folderPath = folderPath;
    target.name = name;
    target.exists = false;
    target.folder = folder.release();
    found_[target.folder] = Found{name, encoded(name), -1};
    return {};
}

Failure LinuxFileSystem::createTemporary(const Target& target, const Text& name, Handle& file, bool& named)
{
    // A new file gets the rights any new file there gets; one that is to
    // replace another, none but its maker's until it has the old one's.
    const mode_t mode = target.exists ? 0600 : 0666;
    Descriptor fd(::openat(target.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd && canBeNamed(fd.get(), target.folder)) {
        named = false;
        file = fd.release();
        return {};
    }
    if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return failed(errno);
    fd.reset(::openat(target.folder, nameIn(target.folder, name).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd)
        return failed(errno);
    named = true;
    file = fd.release();
    return {};
}

Failure LinuxFileSystem::carryOver(const Target& target, Handle temporary)
{
    const auto found = found_.find(target.folder);
    if (found == found_.end() || found->second.file < 0)
        return {Kind::Other, u"The file is not open"};
    const int old = found->second.file;
    struct stat info {};
    if (::fstat(old, &info) != 0)
        return failed(errno);
    if (::fchown(temporary, info.st_uid, info.st_gid) != 0)
        return failed(u"A new file cannot have its owner and group", errno);
    if (Failure failure = copyAttributes(old, temporary))
        return failure;
    if (Failure failure = copyFlags(old, temporary))
        return failure;
    if (Failure failure = copyProject(old, temporary))
        return failure;
    if (::perm_copy_fd("the file", old, "the new file", temporary, nullptr) != 0)
        return failed(u"A new file cannot have its rights", errno);
    // perm_copy_fd sets the rights alone; a write drops the set-id bits.
    const mode_t wanted = info.st_mode & 07777 & ~setIdBits(info.st_mode);
    struct stat now {};
    if (::fstat(temporary, &now) != 0)
        return failed(errno);
    if ((now.st_mode & 07777) != wanted && (::fchmod(temporary, wanted) != 0 || ::fstat(temporary, &now) != 0))
        return failed(u"A new file cannot have its mode", errno);
    if ((now.st_mode & 07777) != wanted)
        return {Kind::Other, u"A new file cannot have its mode"};
    return {};
}

Failure LinuxFileSystem::openForOverwrite(const Target& target, Handle& file)
{
    Descriptor fd(::openat(target.folder, nameIn(target.folder, target.name).c_str(),
                           O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT || errno == ELOOP ? Failure{Kind::Changed, Text(kMovedWhileSaved)} : failed(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failed(errno);
    if (identityOf(info) != target.identity)
        return {Kind::Changed, Text(kMovedWhileSaved)};
    file = fd.release();
    return {};
}

Failure LinuxFileSystem::lock(Handle file)
{
    struct flock whole {};
    const int access = ::fcntl(file, F_GETFL);
    whole.l_type = access >= 0 && (access & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_SETLK, &whole) == 0)
        return {};
    if (errno == EAGAIN || errno == EACCES)
        return {Kind::Busy, u"Another program holds a lock on the file (" + systemReason(errno) + u")"};
    return failed(u"The file could not be locked", errno);
}

Failure LinuxFileSystem::size(Handle file, std::uint64_t& bytes)
{
    struct stat info {};
    if (::fstat(file, &info) != 0)
        return failed(errno);
    bytes = static_cast<std::uint64_t>(info.st_size);
    return {};
}

Failure LinuxFileSystem::allocated(Handle file, std::uint64_t& bytes)
{
    struct stat info {};
    if (::fstat(file, &info) != 0)
        return failed(errno);
    bytes = static_cast<std::uint64_t>(info.st_blocks) * 512;
    return {};
}

Failure LinuxFileSystem::reserve(Handle file, std::uint64_t bytes)
{
    int result = 0;
    do
        result = ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {};
    // NOTE: ext2, and more, have no fallocate.
    if (errno == EOPNOTSUPP || errno == ENOSYS)
        return {Kind::Unsupported, systemReason(errno)};
    return failed(errno);
}

Failure LinuxFileSystem::checkRoom(Handle file, std::uint64_t bytes)
{
    struct statvfs disk {};
    if (::fstatvfs(file, &disk) != 0)
        return failed(u"The free space could not be found", errno);
    // NOTE: ramfs reports no size at all: no known limit, and a write that
    // runs out fails as any write does.
    if (disk.f_blocks == 0)
        return {};
    // Root may use the blocks the filesystem keeps back from the others.
    const std::uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    if (blocks < (bytes + disk.f_frsize - 1) / disk.f_frsize)
        return failed(ENOSPC);
    return {};
}

Failure LinuxFileSystem::readAt(Handle file, std::uint64_t offset, std::span<char> buffer, std::size_t& got)
{
    ssize_t read = 0;
    do
        read = ::pread(file, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    if (read < 0)
        return failed(errno);
    got = static_cast<std::size_t>(read);
    return {};
}

Failure LinuxFileSystem::writeAt(Handle file, std::uint64_t offset, std::string_view bytes, std::size_t& written)
{
    ssize_t wrote = 0;
    do
        wrote = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    while (wrote < 0 && errno == EINTR);
    if (wrote < 0)
        return failed(errno);
    written = static_cast<std::size_t>(wrote);
    return {};
}

Failure LinuxFileSystem::truncate(Handle file, std::uint64_t bytes)
{
    int result = 0;
    do
        result = ::ftruncate(file, static_cast<off_t>(bytes));
    while (result != 0 && errno == EINTR);
    return result == 0 ? Failure{} : failed(errno);
}

Failure LinuxFileSystem::sync(Handle file)
{
    // fsync rather than fdatasync: the owner, rights and attributes must
    // outlive a power loss as well as the text.
    if (::fsync(file) == 0)
        return {};
    return unsupported(errno) ? Failure{Kind::Unsupported, systemReason(errno)} : failed(errno);
}

Failure LinuxFileSystem::dropSetId(Handle file)
{
    // Someone without privileges has had them dropped by the write itself.
    struct stat info {};
    if (::fstat(file, &info) != 0)
        return failed(errno);
    const mode_t drop = info.st_mode & setIdBits(info.st_mode);
    if (drop != 0 && ::fchmod(file, info.st_mode & 07777 & ~drop) != 0)
        return failed(errno);
    return {};
}

Failure LinuxFileSystem::close(Handle file)
{
    if (const auto found = found_.find(file); found != found_.end()) {
        if (found->second.file >= 0)
            ::close(found->second.file);
        found_.erase(found);
    }
    int unsynced = 0;
    if (const auto named = unsynced_.find(file); named != unsynced_.end()) {
        unsynced = named->second;
        unsynced_.erase(named);
    }
    if (::close(file) != 0)
        return failed(errno);
    return unsynced == 0 ? Failure{} : failed(unsynced);
}

// NOTE: btrfs on Linux 6.1 logs no fsync of a file that has no name yet
// (O_TMPFILE), and the folder's fsync then logs the file's new name without
// its extents: after a power cut the name holds an empty file. Synced again
// once it has the name, it keeps its text. The name is given by then, so
// what this sync cannot confirm is told when the file is closed.
void LinuxFileSystem::syncNamed(Handle file)
{
    if (::fsync(file) != 0 && !unsupported(errno))
        unsynced_[file] = errno;
}

namespace {

// A folder that others could write in, or another user's, could be given
// records and copies that are not this user's saves.
Failure ownPrivateFolder(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(errno);
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {Kind::Other, u"Not a folder of this user's own that only they may write in"};
    return {};
}

// missing: what a folder that is not there answers.
Failure openStateFolder(const std::string& bytes, Handle& folder, const Failure& missing)
{
    Descriptor fd(::open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? missing : failed(errno);
    if (Failure failure = ownPrivateFolder(fd.get()))
        return failure;
    folder = fd.release();
    return {};
}

} // namespace

Failure LinuxFileSystem::stateFolder(Handle& folder, Text& path)
{
    std::string bytes;
    if (Failure failure = statePath(bytes, path))
        return failure;
    // Each folder on the way that is missing is made, for its user alone, but
    // only inside the user's home as it is: none is made elsewhere.
    const char* home = std::getenv("HOME");
    const std::string inside = home && home[0] == '/' ? std::string(home) + "/" : std::string();
    struct stat homeInfo {};
    const bool homeIsOwn = !inside.empty() && ::stat(home, &homeInfo) == 0 && S_ISDIR(homeInfo.st_mode)
                           && homeInfo.st_uid == ::geteuid();
    for (std::size_t slash = bytes.find('/', 1);; slash = bytes.find('/', slash + 1)) {
        const std::string part = bytes.substr(0, slash);
        struct stat info {};
        if (::stat(part.c_str(), &info) != 0) {
            if (errno != ENOENT || !homeIsOwn || part.compare(0, inside.size(), inside) != 0)
                return failed(errno);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return failed(errno);
        }
        if (slash == std::string::npos)
            break;
    }
    return openStateFolder(bytes, folder, failed(ENOENT));
}

Failure LinuxFileSystem::findStateFolder(Handle& folder, Text& path)
{
    std::string bytes;
    if (Failure failure = statePath(bytes, path))
        return failure;
    return openStateFolder(bytes, folder, {});
}

Failure LinuxFileSystem::listFolder(Handle folder, std::vector<Text>& names)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    struct CloseFolder {
        void operator()(DIR* entries) const { ::closedir(entries); }
    };
    const std::unique_ptr<DIR, CloseFolder> entries(::fdopendir(fd));
    if (!entries) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(entries.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(decoded(entry->d_name));
    return errno == 0 ? Failure{} : failed(errno);
}

Failure LinuxFileSystem::openOwnFile(Handle folder, const Text& name, Handle& file)
{
    Descriptor fd(
        ::openat(folder, nameIn(folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return failed(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failed(errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return {Kind::Other, u"Not a file of this user's own"};
    file = fd.release();
    return {};
}

Failure LinuxFileSystem::createPrivate(Handle folder, const Text& name, Handle& file)
{
    const int fd = ::openat(folder, nameIn(folder, name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0)
        return failed(errno);
    file = fd;
    return {};
}

Failure LinuxFileSystem::rename(Handle folder, const Text& from, const Text& to)
{
    return renameNoReplace(folder, nameIn(folder, from), nameIn(folder, to));
}

Failure LinuxFileSystem::remove(Handle folder, const Text& name)
{
    return ::unlinkat(folder, nameIn(folder, name).c_str(), 0) == 0 ? Failure{} : failed(errno);
}

Failure LinuxFileSystem::syncFolder(Handle folder)
{
    const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable && ::fsync(readable.get()) != 0)
        return unsupported(errno) ? Failure{Kind::Unsupported, systemReason(errno)} : failed(errno);
    if (readable)
        return {};
    if (errno != EACCES)
        return failed(errno);
    // NOTE: a folder one may write and search but not read (mode 733)
    // cannot be opened to be synced, and syncfs takes no O_PATH descriptor:
    // its whole filesystem is synced, through a file without a name made
    // there for the purpose.
    const Descriptor inside(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!inside)
        return failed(errno);
    return ::syncfs(inside.get()) == 0 ? Failure{} : failed(errno);
}

Failure LinuxFileSystem::stillNamed(const Target& target)
{
    struct stat now {};
    if (::fstatat(target.folder, nameIn(target.folder, target.name).c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failed(errno);
        return target.exists ? Failure{Kind::Changed, Text(kMovedWhileSaved)} : Failure{};
    }
    if (!target.exists)
        return {Kind::Changed, Text(kMadeMeanwhile)};
    return identityOf(now) == target.identity ? Failure{} : Failure{Kind::Changed, Text(kMovedWhileSaved)};
}

Failure LinuxFileSystem::giveName(const Target& target, Handle temporary, const Text& temporaryName, Text& oldTextAt)
{
    oldTextAt.clear();
    const int folder = target.folder;
    const std::string name = nameIn(folder, target.name);
    if (!target.exists) {
        Failure given = temporaryName.empty() ? link(temporary, folder, name)
                                              : renameNoReplace(folder, nameIn(folder, temporaryName), name);
        if (given.kind == Kind::Exists)
            given.reason = kMadeMeanwhile;
        if (!given && temporaryName.empty())
            syncNamed(temporary);
        return given;
    }
    // A file without a name cannot take one that is taken: it gets a name
    // of its own first, which the rename then gives up.
    std::string from = nameIn(folder, temporaryName);
    if (temporaryName.empty()) {
        Failure linked;
        for (int tried = 0; tried < 100; ++tried) {
            from = ownName(name);
            linked = link(temporary, folder, from);
            if (linked.kind != Kind::Exists)
                break;
        }
        if (linked)
            return linked;
    }
    // The names are swapped in one step, so that the file that had the name
    // is at hand after the commit: where it is not the judged one (moved
    // there while the rename waited) it gets its name back.
    if (::renameat2(folder, from.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat swapped {};
        const int seen = ::fstatat(folder, from.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (seen == 0 && identityOf(swapped) == target.identity) {
            if (::unlinkat(folder, from.c_str(), 0) != 0)
                oldTextAt = joinPath(target.folderPath, decoded(from));
            if (temporaryName.empty())
                syncNamed(temporary);
            return {};
        }
        if (::renameat2(folder, from.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
            // NOTE: a swap back right after a swap fails only with the folder
            // itself failing; the other program's file stays where it is now.
            oldTextAt = joinPath(target.folderPath, decoded(from));
            return failed(errno);
        }
        Failure failure = seen == 0 ? Failure{Kind::Changed, Text(kMovedWhileSaved)} : failed(seen);
        if (temporaryName.empty() && ::unlinkat(folder, from.c_str(), 0) != 0)
            failure = {Kind::Other, failure.reason + u"; and the new text is left in \""
                                        + joinPath(target.folderPath, decoded(from)) + u"\" (" + systemReason(errno)
                                        + u")"};
        return failure;
    }
    // NOTE: filesystems without the swap (some FUSE ones, NFS) answer EINVAL:
    // the name was checked just before.
    if (unsupported(errno) && ::renameat(folder, from.c_str(), folder, name.c_str()) == 0) {
        if (temporaryName.empty())
            syncNamed(temporary);
        return {};
    }
    const int error = errno;
    // NOTE: EBUSY: a mount point that openTarget did not see as one.
    Failure failure = error == EBUSY    ? Failure{Kind::Unsupported, systemReason(error)}
                      : error == ENOENT ? Failure{Kind::Changed, Text(kMovedWhileSaved)}
                                        : failed(error);
    // A text left at a name of its own is said, not written in place after.
    if (temporaryName.empty() && ::unlinkat(folder, from.c_str(), 0) != 0)
        failure = {Kind::Other, failure.reason + u"; and the new text is left in \""
                                    + joinPath(target.folderPath, decoded(from)) + u"\" (" + systemReason(errno) + u")"};
    return failure;
}

bool LinuxFileSystem::present(const Text& path)
{
    struct stat info {};
    return ::stat(encoded(path).c_str(), &info) == 0;
}

Text LinuxFileSystem::localTime() const
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (!::localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return {};
    return decoded(text);
}

void LinuxFileSystem::pause(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool LinuxFileSystem::nameFits(const Text& name) const
{
    return encoded(name).size() <= NAME_MAX;
}

Text LinuxFileSystem::joinPath(const Text& folder, const Text& name) const
{
    return !folder.empty() && folder.back() == u'/' ? folder + name : folder + u"/" + name;
}

} // namespace zq::qt
