// The least a Qt Widgets program of the main window's shape can do: a fixed
// 261 x 256 window with a plain text box, two buttons and a label, nothing
// else. Its start-up and memory are what the program is measured against.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(261, 256);
    auto* label = new QLabel(QStringLiteral("Label"), &window);
    label->setGeometry(0, 0, 260, 67);
    auto* text = new QPlainTextEdit(QStringLiteral("Text"), &window);
    text->setGeometry(0, 72, 260, 97);
    auto* first = new QPushButton(QStringLiteral("Save"), &window);
    first->setGeometry(82, 176, 97, 33);
    auto* second = new QPushButton(QStringLiteral("?"), &window);
    second->setGeometry(114, 216, 33, 33);
    window.show();
    return QApplication::exec();
}
