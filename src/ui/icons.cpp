#include "ui/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace vyk::icons {
namespace {

template<typename Paint>
QIcon drawn(int size, Paint paint)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined, so without the fill the area around the shape could
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, size);
    // Painting has to end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

QIcon tick()
{
    QIcon icon = drawn(16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0, 150, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
    });
    // Disabled: a grey outline of the tick.
    QPixmap grey(16, 16);
    grey.fill(Qt::transparent);
    QPainter p(&grey);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.5, 12.5);
    path.lineTo(13.5, 3.5);
    QPainterPathStroker stroker;
    stroker.setWidth(2.6);
    stroker.setCapStyle(Qt::RoundCap);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    // The stroker turns the tick's line into the outline of a band 2.6 wide, the width of the
    // green pen; with no brush set, its inside stays clear.
    p.drawPath(stroker.createStroke(path));
    p.end();
    // Without this pixmap QIcon would derive the disabled look from the green one.
    icon.addPixmap(grey, QIcon::Disabled);
    return icon;
}

QIcon lightBulb()
{
    return drawn(24, [](QPainter& p, int) {
        p.setPen(QPen(QColor(120, 90, 0), 1.2));
        p.setBrush(QColor(255, 221, 64));
        p.drawEllipse(QRectF(5, 1.5, 14, 14));
        p.setBrush(QColor(150, 150, 150));
        p.drawRect(QRectF(8.5, 15, 7, 6));
        p.drawLine(QPointF(8.5, 17), QPointF(15.5, 17));
        p.drawLine(QPointF(8.5, 19), QPointF(15.5, 19));
        p.setPen(QPen(QColor(255, 255, 255), 1.5));
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: this runs
        // from 100 to 170 degrees, a highlight at the upper left.
        p.drawArc(QRectF(8, 4.5, 8, 8), 100 * 16, 70 * 16);
    });
}

QIcon folder()
{
    // Drawn rather than taken from the icon theme: looking the theme up cost
    // about half of the window's construction.
    return drawn(16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(230, 185, 70));
        p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(13.5, 5),
                                 QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
        // The open flap in front.
        p.setBrush(QColor(250, 215, 110));
        p.drawPolygon(QPolygonF({QPointF(1.5, 13.5), QPointF(4, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5)}));
    });
}

QIcon emblem()
{
    return drawn(16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(40, 70, 140), 1.2));
        p.setBrush(QColor(90, 140, 220));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 11), QPointF(11, 5));
        p.drawLine(QPointF(7, 5), QPointF(11, 5));
        p.drawLine(QPointF(11, 5), QPointF(11, 9));
    });
}

QIcon application()
{
    return drawn(64, [](QPainter& p, int) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(32, 96, 168));
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(16, 18), QPointF(32, 46), QPointF(48, 18)}));
    });
}

}  // namespace vyk::icons
