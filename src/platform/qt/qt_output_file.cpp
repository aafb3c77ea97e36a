#include "qt_output_file.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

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
        // NOTE: a short write may still leave QSaveFile willing to commit;
        // remember the failure here, while its reason is known.
        fail(written < 0 ? file_->errorString() : QString());
        return false;
    }

    bool commit() override
    {
        errno = 0;
        // NOTE: QSaveFile::commit() reports success after a failed buffered
        // write at flush (a full disk with a small text): flush first.
        if (!file_->flush()) {
            fail(file_->errorString());
            return false;
        }
        if (!file_->commit()) {
            fail(file_->errorString());
            return false;
        }
        return true;
    }

    Text reason() const override { return reason_; }

private:
    void fail(const QString& qtReason)
    {
        const int error = errno;
        if (error != 0)
            reason_ = systemReason(error);
        else if (!qtReason.isEmpty() && qtReason != QLatin1String("Unknown error"))
            reason_ = toText(qtReason);
        else
            reason_ = u"Not all of the text could be written";
        file_->cancelWriting();
    }

    std::unique_ptr<QSaveFile> file_;
    Text reason_;
};

} // namespace

OpenResult openOutputFile(const QString& path)
{
    const QFileInfo target(path);
    if (target.exists() && target.isDir())
        return {nullptr, systemReason(EISDIR)};
    if (target.exists() && !target.isFile())
        return {nullptr, u"Not a regular file"};
    return openOutputFile(std::make_unique<QSaveFile>(path));
}

OpenResult openOutputFile(std::unique_ptr<QSaveFile> file)
{
    // Never write over the target in place when no temporary file can be
    // made beside it: a failure half way would lose the old content.
    file->setDirectWriteFallback(false);
    errno = 0;
    if (!file->open(QIODevice::WriteOnly)) {
        const int error = errno;
        const QString qtReason = file->errorString();
        return {nullptr, error != 0 ? systemReason(error) : toText(qtReason)};
    }
    return {std::make_unique<SaveFileOutput>(std::move(file)), {}};
}

} // namespace zq::qt
