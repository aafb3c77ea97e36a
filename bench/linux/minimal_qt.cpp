// The least a Qt Widgets program of the main window's shape can do: a fixed
// 261 x 256 window with a plain text box, two buttons and a label, nothing
// else. Its start-up and memory are what the program is measured against.
// With --faces it shows the program's faces as well (Comic Neue at 9.75,
// 12 and bold 18 points): what those cost a start, apart from the rest.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstring>

namespace {

QFont face(qreal points, bool bold = false)
{
    QFont font(QStringLiteral("Comic Neue"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

int main(int argc, char** argv)
{
    const bool faces = argc > 1 && std::strcmp(argv[1], "--faces") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(261, 256);
    if (faces)
        window.setFont(face(9.75));
    auto* label = new QLabel(QStringLiteral("Label"), &window);
    label->setGeometry(0, 0, 260, 67);
    auto* text = new QPlainTextEdit(QStringLiteral("Text"), &window);
    text->setGeometry(0, 72, 260, 97);
    auto* first = new QPushButton(QStringLiteral("Save"), &window);
    first->setGeometry(82, 176, 97, 33);
    auto* second = new QPushButton(QStringLiteral("?"), &window);
    second->setGeometry(114, 216, 33, 33);
    if (faces) {
        first->setFont(face(12));
        second->setFont(face(18, true));
    }
    window.show();
    return QApplication::exec();
}
