/*
 * Paints one small landscape in code at five pixel sizes and gathers the results into a single
 * shared icon.
 */
#include "imageapp/shell/program_icon.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace lumora {

namespace {

QPixmap drawn(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is laid out on a 32 x 32 grid, pen width included: at size 64 everything doubles
    // and the 1.5 frame pen is 3 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    // Frame and sky.
    p.setPen(QPen(QColor(60, 40, 20), 1.5));
    p.setBrush(QColor(120, 190, 240));
    p.drawRoundedRect(QRectF(2, 4, 28, 24), 2, 2);
    // Sun.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 40));
    p.drawEllipse(QPointF(22, 11), 3.5, 3.5);
    // Hills.
    QPainterPath hills;
    hills.moveTo(3, 27);
    hills.lineTo(3, 20);
    hills.quadTo(9, 12, 15, 19);
    hills.quadTo(21, 14, 29, 21);
    hills.lineTo(29, 27);
    hills.closeSubpath();
    p.setBrush(QColor(60, 150, 60));
    p.drawPath(hills);
    return pixmap;
}

}  // namespace

QIcon programIcon() {
    // Built at the first call, since a QPixmap needs the running QGuiApplication.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48, 64}) i.addPixmap(drawn(size));
        return i;
    }();
    return icon;
}

}  // namespace lumora
