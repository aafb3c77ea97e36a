#include "qt_platform.h"

#include "qt_code_page.h"
#include "qt_output_file.h"
#include "qt_system_info.h"
#include "qt_text.h"
#include "qt_window.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>

#include <csignal>
#include <cstring>

namespace zq {

std::unique_ptr<Platform> createPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
{
    return std::make_unique<qt::QtPlatform>(argc, argv, applicationTitle);
}

namespace qt {

namespace {

void substituteMissingFonts()
{
    // Used only where the named face is not installed.
    QFont::insertSubstitutions(QStringLiteral("Comic Sans MS"), {QStringLiteral("Comic Neue")});
    QFont::insertSubstitutions(QStringLiteral("ChickenScratch AOE"),
                               {QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
}

} // namespace

QtPlatform::QtPlatform(int& argc, char** argv, std::u16string_view applicationTitle)
    : applicationTitle_(toQString(applicationTitle))
{
    // A file size limit (ulimit -f) would otherwise end the program, and the
    // unsaved text with it, at the write that crosses it; ignored, the write
    // fails with "File too large" like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!qApp)
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("zq-file-creator"));
    substituteMissingFonts();
    codeSet_ = ansiCodeSet();
}

QtPlatform::~QtPlatform()
{
    // Windows closed last are deleted later; finish that while Qt is alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Window& QtPlatform::createWindow(const FormRecord& form, WindowEvents& events)
{
    return *new FormWindow(form, events);
}

void QtPlatform::messageBox(const Text& text, const std::optional<Text>& title)
{
    QMessageBox box(QMessageBox::NoIcon, title ? toQString(*title) : applicationTitle_, toQString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

namespace {

// NOTE: Qt's own file dialog reads double quotes in the typed name as a list
// of names ("a" "b"): a"b.zq would be saved as b.zq in the dialog's folder,
// and "x".zq as x.zq. A double quote is a legal character of a file name, so
// such a name is taken here as the one name it is.
class SaveDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The typed name when it held a double quote; empty otherwise.
    const QString& quotedName() const { return quotedName_; }

    void accept() override
    {
        const auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = nameEdit ? nameEdit->text() : QString();
        if (!typed.contains(QLatin1Char('"')))
            return QFileDialog::accept();
        QString path = QDir::cleanPath(directory().absoluteFilePath(typed));
        if (QFileInfo(path).isDir()) {
            setDirectory(path);
            return;
        }
        // As the dialog does for any other name: an extension only when the
        // name has none.
        if (!defaultSuffix().isEmpty() && !QFileInfo(path).fileName().contains(QLatin1Char('.')))
            path += QLatin1Char('.') + defaultSuffix();
        quotedName_ = path;
        QDialog::accept();
    }

private:
    QString quotedName_;
};

} // namespace

SaveDialogResult QtPlatform::saveFileDialog(const SaveDialogPresets& presets, Window& owner)
{
    // NOTE: the static getSaveFileName() does not add the default suffix.
    SaveDialog dialog(dynamic_cast<FormWindow*>(&owner), toQString(presets.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(toQString(presets.filter));
    dialog.setDefaultSuffix(toQString(presets.defaultExtension));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {SaveDialogResult::Outcome::Cancelled, {}, {}};
    if (!dialog.quotedName().isEmpty())
        return {SaveDialogResult::Outcome::Chosen, dialog.quotedName().toStdU16String(), {}};
    // A save goes to one file: anything else is no choice at all.
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.size() != 1 || chosen.front().isEmpty())
        return {SaveDialogResult::Outcome::Failed, {},
                u"The dialog gave " + QString::number(chosen.size()).toStdU16String() + u" file names"};
    return {SaveDialogResult::Outcome::Chosen, chosen.front().toStdU16String(), {}};
}

bool QtPlatform::toAnsi(std::u16string_view text, std::string& out, std::size_t& replaced, Text& reason) const
{
    return encodeToCodeSet(codeSet_, text, out, replaced, reason);
}

Text QtPlatform::fromAnsi(std::string_view bytes) const
{
    return decodeFromCodeSet(codeSet_, bytes);
}

OpenResult QtPlatform::openOutputFile(const Text& path)
{
    return qt::openOutputFile(toQString(path));
}

namespace {

// Registry names compare without regard to case.
bool sameRegistryName(const std::string& name, std::string_view expected)
{
    return QString::fromStdString(name).compare(
               QLatin1String(expected.data(), static_cast<qsizetype>(expected.size())), Qt::CaseInsensitive)
           == 0;
}

} // namespace

long QtPlatform::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options,
                         std::uint32_t access, RegistryKey& key)
{
    // The one value there is can be read, and nothing else done.
    if (options != 0)
        return kErrorInvalidParameter;
    if ((access & ~kKeyRead) != 0)
        return kErrorAccessDenied;
    if (root != kHkeyLocalMachine || !sameRegistryName(subKey, kSystemInformationKey))
        return kErrorFileNotFound;
    const QString program = findSystemInformationProgram();
    if (program.isEmpty())
        return kErrorFileNotFound;
    key = nextKey_++;
    openKeys_[key] = program;
    return kErrorSuccess;
}

long QtPlatform::queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type,
                            unsigned char* data, std::uint32_t& size)
{
    const auto opened = openKeys_.find(key);
    if (opened == openKeys_.end())
        return kErrorInvalidHandle;
    if (!sameRegistryName(valueName, kSystemInformationValue))
        return kErrorFileNotFound;
    std::string bytes;
    std::size_t replaced = 0;
    Text reason;
    // A path the code set cannot hold would lead somewhere else.
    if (!toAnsi(opened->second.toStdU16String(), bytes, replaced, reason) || replaced != 0)
        return kErrorFileNotFound;
    bytes.push_back('\0');
    if (bytes.size() > size)
        return kErrorMoreData;
    type = kRegSz;
    std::memcpy(data, bytes.data(), bytes.size());
    size = static_cast<std::uint32_t>(bytes.size());
    return kErrorSuccess;
}

long QtPlatform::closeKey(RegistryKey key)
{
    return openKeys_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

bool QtPlatform::fileExists(const Text& path) const
{
    return QFileInfo(toQString(path)).isFile();
}

StartResult QtPlatform::startProgram(const Text& path)
{
    const QString program = toQString(path);
    // A bare name would be looked up on PATH; only a full path is started.
    if (!QFileInfo(program).isAbsolute())
        return {false, u"Not a full path: " + path};
    QProcess process;
    process.setProgram(program);
    if (!process.startDetached())
        return {false, process.errorString().toStdU16String()};
    return {true, {}};
}

int QtPlatform::run()
{
    return QApplication::exec();
}

void QtPlatform::beginBusy()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtPlatform::endBusy()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace qt
} // namespace zq
