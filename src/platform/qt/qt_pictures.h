#pragma once

#include "platform/forms.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>

namespace zq::qt {

// The picture drawn for a screen of this device pixel ratio, at its size for
// that screen (drawnPictureDpi, pictureSize).
QPixmap pictureFor(Picture picture, qreal ratio);

// The icon of the program's windows.
QIcon programIcon();

// A picture box: the picture drawn for the screen it is painted on.
class PictureBox final : public QLabel {
public:
    PictureBox(Picture picture, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Picture picture_;
};

} // namespace zq::qt
