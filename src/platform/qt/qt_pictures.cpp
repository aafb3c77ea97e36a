#include "qt_pictures.h"

#include "platform/layout.h"

#include <QImageReader>
#include <QPaintEvent>

namespace zq::qt {

namespace {

// NOTE: a reader left to detect the format, as QPixmap's and QIcon's are,
// loads every image plugin to ask whether it reads the file: at start, for
// nothing, as Qt reads BMP and PNG itself when told the format.
QPixmap readPicture(const QString& path, const char* format)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        qWarning("Could not read the picture %s: %s", qPrintable(path), qPrintable(reader.errorString()));
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap pictureFor(Picture picture, qreal ratio)
{
    const int dpi = qRound(96 * ratio);
    const int drawn = drawnPictureDpi(dpi);
    QString path;
    switch (picture) {
    case Picture::Banner:
        path = drawn == 96    ? QStringLiteral(":/images/banner.bmp")
               : drawn == 144 ? QStringLiteral(":/images/banner@1.5x.bmp")
                              : QStringLiteral(":/images/banner@2x.bmp");
        break;
    case Picture::ProgramIcon:
        path = QStringLiteral(":/images/icons/zq-file-creator-%1.png").arg(pictureSize(picture, drawn).width);
        break;
    case Picture::None:
        return {};
    }
    QPixmap pixmap = readPicture(path, picture == Picture::Banner ? "bmp" : "png");
    const PixelSize shown = pictureSize(picture, dpi);
    const QSize size(shown.width, shown.height);
    if (!pixmap.isNull() && pixmap.size() != size)
        pixmap = pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon programIcon()
{
    QIcon icon;
    // Only what title bars and task bars draw: every size given is decoded at
    // start. Menus and launchers take the larger ones from the icon theme.
    for (int size : {16, 32, 48})
        icon.addPixmap(readPicture(QStringLiteral(":/images/icons/zq-file-creator-%1.png").arg(size), "png"));
    return icon;
}

PictureBox::PictureBox(Picture picture, QWidget* parent) : QLabel(parent), picture_(picture)
{
    setPixmap(pictureFor(picture_, devicePixelRatioF()));
}

void PictureBox::paintEvent(QPaintEvent* event)
{
    // A window can move to a screen of another scale, or its screen can
    // change scale: take the picture drawn for the one it is painted on.
    if (!qFuzzyCompare(pixmap().devicePixelRatio(), devicePixelRatioF()))
        setPixmap(pictureFor(picture_, devicePixelRatioF()));
    QLabel::paintEvent(event);
}

} // namespace zq::qt
