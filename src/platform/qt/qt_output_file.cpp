#include "qt_output_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace zq::qt {

namespace {

Text toText(const QString& text)
{
    return text.toStdU16String();
}

Text systemReason(int error)
{
    return toText(QString::fromLocal8Bit(std::strerror(error)));
}

// errno from the failing call when it set one: Qt's own text is often
// "Unknown error" for a short write, or a stale message.
Text reasonFor(int error, const QString& qtReason, std::u16string_view fallback)
{
    if (error != 0)
        return systemReason(error);
    if (!qtReason.isEmpty() && qtReason != QLatin1String("Unknown error"))
        return toText(qtReason);
    return Text(fallback);
}

class SaveFileOutput final : public OutputFile {
public:
    explicit SaveFileOutput(std::unique_ptr<QSaveFile> file) : file_(std::move(file)) {}

    // An uncommitted QSaveFile removes its temporary file when destroyed.
    ~SaveFileOutput() override
    {
        if (file_->isOpen())
            file_->cancelWriting();
    }

    bool write(std::string_view bytes) override
    {
        errno = 0;
        const qint64 written = file_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        if (written == static_cast<qint64>(bytes.size()))
            return true;
        // QSaveFile would still commit after a short write: it stops here.
        const int error = errno;
        fail(error, written < 0 ? file_->errorString() : QString(), u"Not all of the text could be written");
        return false;
    }

    bool commit() override
    {
        // QSaveFile::commit() reports success after a failed final flush (a
        // full disk with a small text) and ignores fdatasync errors, where a
        // late write error shows: both are checked before the rename.
        errno = 0;
        if (!file_->flush()) {
            const int error = errno;
            fail(error, file_->errorString(), u"Not all of the text could be written");
            return false;
        }
        if (::fdatasync(file_->handle()) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            fail(errno, QString(), u"The text could not be written to the disk");
            return false;
        }
        errno = 0;
        if (!file_->commit()) {
            const int error = errno;
            fail(error, file_->errorString(), u"The file could not be replaced");
            return false;
        }
        return true;
    }

    Text reason() const override { return reason_; }

private:
    void fail(int error, const QString& qtReason, std::u16string_view fallback)
    {
        reason_ = reasonFor(error, qtReason, fallback);
        file_->cancelWriting();
    }

    std::unique_ptr<QSaveFile> file_;
    Text reason_;
};

} // namespace

OpenResult openOutputFile(const QString& path)
{
    return openOutputFile(std::make_unique<QSaveFile>(path));
}

OpenResult openOutputFile(std::unique_ptr<QSaveFile> file)
{
    const QByteArray name = QFile::encodeName(file->fileName());
    struct stat target {};
    const bool exists = ::stat(name.constData(), &target) == 0;
    // A link loop or an unsearchable folder would otherwise reach QSaveFile,
    // which replaces a looping link with a file.
    if (!exists && errno != ENOENT)
        return {nullptr, systemReason(errno)};
    if (exists && S_ISDIR(target.st_mode))
        return {nullptr, systemReason(EISDIR)};
    if (exists && !S_ISREG(target.st_mode))
        return {nullptr, u"Not a regular file"};

    // Never write over the target in place when no temporary file can be
    // made beside it: a failure half way would lose the old content.
    file->setDirectWriteFallback(false);
    errno = 0;
    if (!file->open(QIODevice::WriteOnly)) {
        const int error = errno;
        return {nullptr, reasonFor(error, file->errorString(), u"The file could not be opened for writing")};
    }
    // QSaveFile copies only the mode bits. The owner can be kept only by
    // root; the group also by an owner who belongs to it.
    if (exists && ::fchown(file->handle(), target.st_uid, target.st_gid) != 0
        && ::fchown(file->handle(), static_cast<uid_t>(-1), target.st_gid) != 0) {
        // Not an error: the new file is the user's own, with the old mode.
    }
    return {std::make_unique<SaveFileOutput>(std::move(file)), {}};
}

} // namespace zq::qt
