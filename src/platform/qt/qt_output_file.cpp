#include "qt_output_file.h"

#include <QFile>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The text goes to a temporary file beside the target, which takes the
// target's name by rename(2) once it is complete and on the disk: the target
// is always either the old file or the whole new one. QSaveFile does the same
// but names its temporary file after the target, so a file whose name is
// near the longest the filesystem allows could never be saved over, and it
// keeps only the mode bits of what it replaces.

namespace zq::qt {

namespace {

Text systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toStdU16String();
}

// Some filesystems cannot sync at all; that is no failure of the save.
bool syncFailed(int fd)
{
    return ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS;
}

struct Target {
    std::string path;   // the file a save replaces, every link on the way followed
    std::string folder; // where it is
    std::string name;   // its name in the folder
    bool exists = false;
    struct stat info {};
};

// A symbolic link stays a link: the file it leads to gets the content, and a
// dangling one gets its file. 0, or the errno that refuses the path.
int resolve(const std::string& path, Target& target)
{
    namespace fs = std::filesystem;
    fs::path current(path);
    for (int links = 0;; ++links) {
        if (::lstat(current.c_str(), &target.info) != 0) {
            if (errno != ENOENT)
                return errno;
            target.exists = false;
            break;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            break;
        }
        if (links == 40)
            return ELOOP;
        std::error_code error;
        const fs::path leadsTo = fs::read_symlink(current, error);
        if (error)
            return error.value();
        current = leadsTo.is_absolute() ? leadsTo : current.parent_path() / leadsTo;
    }
    target.path = current.string();
    const fs::path folder = current.parent_path();
    target.folder = folder.empty() ? std::string(1, '.') : folder.string();
    target.name = current.filename().string();
    return 0;
}

class ReplacingOutput final : public OutputFile {
public:
    ReplacingOutput(Target target, int folder, std::string temporary, int fd)
        : target_(std::move(target)), folder_(folder), temporary_(std::move(temporary)), fd_(fd)
    {
    }

    ~ReplacingOutput() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlinkat(folder_, temporary_.c_str(), 0);
        ::close(folder_);
    }

    bool write(std::string_view bytes) override
    {
        if (fd_ < 0)
            return false;
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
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
        if (fd_ < 0)
            return false;
        if (target_.exists && !keepRights())
            return false;
        // fsync rather than fdatasync: the owner, rights and attributes must
        // survive a power loss as well as the text.
        if (syncFailed(fd_))
            return fail(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return fail(errno);
        if (::renameat(folder_, temporary_.c_str(), folder_, target_.name.c_str()) != 0)
            return fail(errno);
        committed_ = true;
        // Until the folder is on the disk, a power loss can bring back the
        // old file or none at all.
        if (syncFailed(folder_))
            return fail(errno);
        return true;
    }

    Text reason() const override { return reason_; }

private:
    bool fail(int error, std::u16string_view what = {})
    {
        reason_ = Text(what) + systemReason(error);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }

    // The new file gets what the old one had: its group (its owner too when
    // saved by root), extended attributes, and mode or access control list,
    // so that no one may do more with it than before.
    bool keepRights()
    {
        if (::fchown(fd_, target_.info.st_uid, target_.info.st_gid) != 0
            && ::fchown(fd_, static_cast<uid_t>(-1), target_.info.st_gid) != 0)
            return fail(errno, u"The file's group could not be kept: ");
        const std::string temporary = target_.folder + '/' + temporary_;
        if (::attr_copy_file(target_.path.c_str(), temporary.c_str(), nullptr, nullptr) != 0)
            return fail(errno, u"The file's extended attributes could not be kept: ");
        if (::perm_copy_file(target_.path.c_str(), temporary.c_str(), nullptr) != 0)
            return fail(errno, u"The file's access rights could not be kept: ");
        return true;
    }

    Target target_;
    int folder_;
    std::string temporary_;
    int fd_;
    bool committed_ = false;
    Text reason_;
};

OpenResult refuse(int error)
{
    return {nullptr, systemReason(error)};
}

// Short, whatever the target's name: any name the filesystem allows can be
// saved over.
std::string temporaryName()
{
    static std::mt19937 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".zq-";
    for (int i = 0; i < 8; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name + ".tmp";
}

} // namespace

OpenResult openOutputFile(const QString& path)
{
    Target target;
    if (const int error = resolve(QFile::encodeName(path).toStdString(), target))
        return refuse(error);
    if (target.exists && S_ISDIR(target.info.st_mode))
        return refuse(EISDIR);
    if (target.exists && !S_ISREG(target.info.st_mode))
        return {nullptr, u"Not a regular file"};
    // A file its owner made read-only stays as it is, though the folder
    // would allow replacing it.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return refuse(errno);

    const int folder = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return refuse(errno);
    // Readable by no one else until the old file's rights are copied; a new
    // file has the rights any new file there would have.
    const mode_t mode = target.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporaryName();
        const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return {std::make_unique<ReplacingOutput>(std::move(target), folder, std::move(temporary), fd), {}};
        if (errno != EEXIST) {
            const int error = errno;
            ::close(folder);
            return refuse(error);
        }
    }
    ::close(folder);
    return refuse(EEXIST);
}

} // namespace zq::qt
