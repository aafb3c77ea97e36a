#include "qt_platform.h"

#include "qt_text.h"
#include "qt_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace zq::qt {

namespace {

// A dialog that, as the program's windows do, lets the compositor answer its
// last frame before it is hidden (see awaitLastFrame).
template <typename Dialog>
class FramedDialog : public Dialog {
public:
    using Dialog::Dialog;

    void setVisible(bool visible) override
    {
        const bool stopped = !visible && awaitLastFrame(this);
        Dialog::setVisible(visible);
        if (stopped)
            this->setUpdatesEnabled(true);
    }
};

} // namespace

void QtPlatform::messageBox(const Text& text, const std::optional<Text>& title)
{
    FramedDialog<QMessageBox> box(QMessageBox::NoIcon, title ? toQString(*title) : applicationTitle_, toQString(text),
                                  QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

namespace {

// NOTE: Qt's own file dialog reads double quotes in the typed name as a list
// of names ("a" "b"): a"b.zq would be saved as b.zq in the dialog's folder,
// and "x".zq as x.zq. A double quote is a legal character of a file name, so
// such a name is taken here as the one name it is.
class SaveDialog final : public FramedDialog<QFileDialog> {
public:
    using FramedDialog::FramedDialog;

    // The typed name when it held a double quote; empty otherwise.
    const QString& quotedName() const { return quotedName_; }

    void accept() override
    {
        const auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = nameEdit ? nameEdit->text() : QString();
        if (!typed.contains(QLatin1Char('"')))
            return FramedDialog::accept();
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
        // NOLINTNEXTLINE(bugprone-parent-virtual-call): QFileDialog's reads quotes as a list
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
        return {SaveDialogResult::Outcome::Failed,
                {},
                u"The dialog gave " + QString::number(chosen.size()).toStdU16String() + u" file names"};
    return {SaveDialogResult::Outcome::Chosen, chosen.front().toStdU16String(), {}};
}

} // namespace zq::qt
