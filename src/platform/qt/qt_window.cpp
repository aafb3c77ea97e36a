#include "qt_window.h"

#include "qt_document_reader.h"
#include "qt_pictures.h"
#include "qt_text.h"
#include "qt_x11.h"

#include "platform/layout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QVersionNumber>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace zq::qt {

namespace {

// Device-independent pixels: Qt's high-DPI scaling keeps the physical size.
QRect toPixels(const ControlRecord& record)
{
    const PixelRect box = pixelBox(record);
    return {box.left, box.top, box.width, box.height};
}

// The text box keeps LF alone between lines; it is given text with CR LF.
QString toEditorText(QString text)
{
    if (text.contains(QLatin1Char('\r')))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

QString toEditorText(std::u16string_view text)
{
    return toEditorText(toQString(text));
}

void setColor(QWidget* widget, QPalette::ColorRole role, const std::optional<Color>& color)
{
    if (!color)
        return;
    QPalette palette = widget->palette();
    palette.setColor(role, resolveColor(*color));
    widget->setPalette(palette);
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

// A plain-text box takes text and nothing else, from a paste, a drop or
// X11's middle click alike; data without text is passed over.
// NOTE: Qt 6.4.2's own insertFromMimeData reads the first of an empty list of
// formats (Ctrl+V on a clipboard that nobody owns) and ends the program, so
// nothing is left to it. It also pastes by building a whole second document
// from the text and merging it in, twice the work of taking the text itself;
// a module pasted in may be tens of megabytes.
class ModuleTextEdit final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override
    {
        return !isReadOnly() && source && source->hasText();
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        if (!canInsertFromMimeData(source))
            return;
        const QString text = source->text();
        if (text.isEmpty())
            return;
        textCursor().insertText(toEditorText(text));
        ensureCursorVisible();
    }
};

// The frame the window manager draws around a window, as far as it is
// known; asked of the window itself, as the widget's own copy can be older.
QMargins frameMarginsOf(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

} // namespace

QColor resolveColor(const Color& color)
{
    if (color.source == Color::Source::Rgb)
        return QColor(color.red, color.green, color.blue);
    switch (color.system) {
    case SystemColor::MenuText:
        return QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
    case SystemColor::ButtonFace:
        return QApplication::palette("QPushButton").color(QPalette::Active, QPalette::Button);
    case SystemColor::WindowText:
        break;
    }
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

namespace {

// The faces that stand in for one the forms name where it is not installed,
// best first.
QStringList standInsFor(const QString& face)
{
    if (face == QLatin1String("Comic Sans MS"))
        return {QStringLiteral("Comic Neue")};
    if (face == QLatin1String("ChickenScratch AOE"))
        return {QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans")};
    if (face == QLatin1String("MS Sans Serif"))
        return {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
    return {};
}

// A family two foundries make is listed once for each, as "Name [Foundry]".
bool isInstalled(const QStringList& families, const QString& face)
{
    const QString withFoundry = face + QLatin1String(" [");
    return std::any_of(families.begin(), families.end(), [&](const QString& family) {
        return family.compare(face, Qt::CaseInsensitive) == 0 || family.startsWith(withFoundry, Qt::CaseInsensitive);
    });
}

} // namespace

QFont resolveFont(const Font& font)
{
    // NOTE: not through QFont's substitution table: asked for a missing face,
    // Qt has fontconfig rank every installed font for it before it tries the
    // substitutes, about a fifth of the program's start for the two faces of
    // the main window.
    // Nor through QFontDatabase::hasFamily, which has fontconfig apply its
    // whole configuration to each name asked about.
    QString face = toQString(font.face);
    const QStringList installed = QFontDatabase::families();
    if (!isInstalled(installed, face))
        for (const QString& standIn : standInsFor(face))
            if (isInstalled(installed, standIn)) {
                face = standIn;
                break;
            }
    QFont result(face);
    result.setPointSizeF(font.points);
    result.setBold(font.bold);
    return result;
}

FormWindow::FormWindow(const FormRecord& form, WindowEvents& events) : form_(form), events_(events)
{
    setObjectName(QString::fromLatin1(form.name.data(), static_cast<qsizetype>(form.name.size())));
    setAttribute(Qt::WA_DeleteOnClose);
    Qt::WindowFlags flags = form.border == Border::FixedDialog ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(twipsToPixels(form.clientWidth), twipsToPixels(form.clientHeight));
    setWindowTitle(toQString(form.caption));
    setFont(resolveFont(form.font));
    setColor(this, QPalette::Window, form.backColor);
    if (form.programIcon)
        setWindowIcon(programIcon());

    // Screen readers take the children in the order they were made; the Tab
    // order is set apart.
    for (const ControlRecord* record : readingOrder(form)) {
        QWidget* widget = createControl(*record);
        controls_.emplace(std::string(record->name), widget);
        if (!takesFocus(*record))
            widget->setFocusPolicy(Qt::NoFocus);
    }
    QWidget* previous = nullptr;
    for (const ControlRecord* record : tabOrder(form)) {
        QWidget* widget = control(record->name);
        widget->setFocusPolicy(Qt::StrongFocus);
        if (previous)
            QWidget::setTabOrder(previous, widget);
        else
            widget->setFocus(Qt::OtherFocusReason);
        previous = widget;
    }
}

FormWindow::~FormWindow()
{
    notifyDestroyed();
}

QWidget* FormWindow::createControl(const ControlRecord& record)
{
    QWidget* widget = nullptr;
    switch (record.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(toQString(record.text), this);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, name = ControlName(record)] { events_.onClick(name); });
        if (record.isDefault)
            defaultButton_ = button;
        if (record.isCancel)
            cancelButton_ = button;
        widget = button;
        break;
    }
    case ControlKind::TextBox: {
        auto* edit = new ModuleTextEdit(this);
        edit->setPlainText(toEditorText(record.text));
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setTabChangesFocus(true);
        widget = edit;
        break;
    }
    case ControlKind::PictureBox: {
        auto* picture = new PictureBox(record.picture, this);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setColor(picture, QPalette::Window, backColorOf(record, form_));
        widget = picture;
        if (record.sunkenBorder) {
            picture->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
            picture->setLineWidth(kSunkenBorderPixels);
        }
        break;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(toQString(record.text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(record.wordWrap);
        label->setTextFormat(Qt::PlainText);
        setColor(label, QPalette::WindowText, foreColorOf(record));
        setColor(label, QPalette::Window, backColorOf(record, form_));
        widget = label;
        break;
    }
    case ControlKind::Line: {
        auto* line = new QFrame(this);
        setColor(line, QPalette::Window, foreColorOf(record));
        line->setGeometry(toPixels(record));
        line->setObjectName(QString::fromLatin1(record.name.data(), static_cast<qsizetype>(record.name.size())));
        return line;
    }
    }

    widget->setObjectName(QString::fromLatin1(record.name.data(), static_cast<qsizetype>(record.name.size())));
    if (record.font)
        widget->setFont(resolveFont(*record.font));
    if (!record.toolTip.empty())
        widget->setToolTip(toQString(record.toolTip)); // also the accessible description
    if (!record.accessibleName.empty())
        widget->setAccessibleName(toQString(record.accessibleName));
    widget->setGeometry(toPixels(record));
    return widget;
}

QWidget* FormWindow::control(std::string_view name) const
{
    const auto found = controls_.find(name);
    return found == controls_.end() ? nullptr : found->second;
}

void FormWindow::show()
{
    if (shown_) {
        raise();
        activateWindow();
        return;
    }
    shown_ = true;
    // NOTE: a Wayland client can neither place its windows nor ask for no
    // task-bar button. There the compositor places the window, and a window
    // without a button of its own belongs to the main window, as dialogs do,
    // which desktops take to mean it needs none.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (!form_.taskBarButton) {
        if (!wayland)
            keepOffTaskBar(this);
        else if (QWindow* owner = mainWindow()) {
            winId();
            windowHandle()->setTransientParent(owner);
        }
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && !wayland) {
        workArea_ = screen->availableGeometry();
        assumedMargins_ = expectedFrameMargins();
        centre(assumedMargins_);
        centring_ = true;
    }
    QWidget::show();
    activateWindow();
}

void FormWindow::centre(const QMargins& margins)
{
    const PixelRect frame = centredIn({workArea_.x(), workArea_.y(), workArea_.width(), workArea_.height()},
                                      width() + margins.left() + margins.right(),
                                      height() + margins.top() + margins.bottom());
    setGeometry(frame.left + margins.left(), frame.top + margins.top(), width(), height());
}

void FormWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // From the event loop, once this frame is out; not at all once the
    // window is closed, which may outlive the form that asked.
    if (afterFirstFrame_ && !firstFrameDrawn_) {
        firstFrameDrawn_ = true;
        QTimer::singleShot(0, this, [this] {
            if (auto call = std::exchange(afterFirstFrame_, {}))
                call();
        });
    }
    // Shown, the window has the frame the window manager gave it: where that
    // is not the one assumed, the window is centred again by it.
    if (!centring_)
        return;
    const QMargins framed = frameMarginsOf(this);
    if (framed.isNull())
        return;
    centring_ = false;
    if (framed != assumedMargins_)
        centre(framed);
}

QMargins FormWindow::expectedFrameMargins() const
{
    // NOTE: an X11 window manager frames a window only once it is mapped:
    // until then it is taken to be framed as another of ours is.
    if (const QMargins own = frameMarginsOf(this); !own.isNull())
        return own;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget != this && qobject_cast<const FormWindow*>(widget) && widget->isVisible())
            if (const QMargins other = frameMarginsOf(widget); !other.isNull())
                return other;
    return {};
}

QWindow* FormWindow::mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<FormWindow*>(widget);
        if (form && form != this && form->form_.taskBarButton && form->isVisible())
            return form->windowHandle();
    }
    return nullptr;
}

void FormWindow::setCaption(const Text& caption)
{
    setWindowTitle(toQString(caption));
}

void FormWindow::setControlText(ControlName controlName, const Text& text)
{
    QWidget* widget = control(controlName.view());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        edit->setPlainText(toEditorText(text));
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(toQString(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(toQString(text));
}

std::unique_ptr<TextReader> FormWindow::readText(ControlName controlName) const
{
    QWidget* widget = control(controlName.view());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return readDocument(edit->document());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return std::make_unique<CopiedTextReader>(label->text().toStdU16String());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return std::make_unique<CopiedTextReader>(button->text().toStdU16String());
    return std::make_unique<CopiedTextReader>(Text());
}

void FormWindow::close()
{
    QWidget::close();
}

void FormWindow::keyPressEvent(QKeyEvent* event)
{
    // Buttons outside a dialog ignore Enter, so it arrives here: the focused
    // button takes it, else the default button. Escape presses the cancel
    // button, if the form has one, and nothing else.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget())) {
            focused->click();
            return;
        }
        if (defaultButton_) {
            defaultButton_->click();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (cancelButton_) {
            cancelButton_->click();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void FormWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    afterFirstFrame_ = {};
    awaitLastFrame(this);
    // NOTE: Qt's Wayland backend hides the windows that belong to a window
    // when it is deleted; the About box outlives the main window.
    if (const QWindow* own = windowHandle())
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->transientParent() == own)
                window->setTransientParent(nullptr);
    notifyDestroyed();
}

// NOTE: Qt's Wayland backend before 6.4.3 destroys a hidden window's pending
// frame callback on this thread while its frame thread may be answering the
// same callback, which aborts the program in libwayland ("wl_proxy_unref:
// Assertion `proxy->refcount > 0' failed"). So a window about to be hidden
// stops painting, which asks for no new frame, and waits for the compositor's
// answer to its last one: Qt posts that answer to this thread as a queued call
// that delivers an update request. The calls already queued are run first and
// their update requests not counted: one of them may answer an older frame,
// committed before the last, and taken for the last one's answer it would let
// the window go with a callback pending. Meanwhile only this thread's queued
// calls run, not an event loop: no input, timer or deferred deletion is
// handled. A compositor may hold back frames (say, for a minimised window):
// past Qt's own 100 ms wait for a frame, the window goes regardless. Later Qt
// guards the callback itself, and Qt 6.11 answers the stopped painting at 2x
// with a buffer of the wrong scale, which weston 16 takes for a protocol
// error: the wait is for the Qt the program runs with, if it is older.
bool awaitLastFrame(QWidget* widget)
{
    static bool awaiting = false;
    QWindow* window = widget->windowHandle();
    if (awaiting || !window || !widget->isVisible()
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || QLibraryInfo::version() >= QVersionNumber(6, 4, 3))
        return false;
    awaiting = true;
    widget->setUpdatesEnabled(false);
    struct Answer final : QObject {
        bool counting = false;
        bool arrived = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::UpdateRequest)
                return false;
            arrived = arrived || counting;
            return true; // nothing is painted any more
        }
    } answer;
    window->installEventFilter(&answer);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    answer.counting = true;
    window->requestUpdate();
    const QDeadlineTimer deadline(150);
    while (!answer.arrived && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (!answer.arrived)
            QThread::msleep(1);
    }
    window->removeEventFilter(&answer);
    awaiting = false;
    return true;
}

void FormWindow::notifyDestroyed()
{
    if (destroyedNotified_)
        return;
    destroyedNotified_ = true;
    events_.onDestroyed();
}

} // namespace zq::qt
