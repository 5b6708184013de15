/*
 * Draws marked text one character at a time on a QPainter that the caller owns and must keep
 * alive. The setters change only the stored font and colour, and drawChar hands both to the
 * painter for each cell. Measuring and drawing use the same font and device, so stepping by
 * charWidth sets cells edge to edge.
 */
#include "ui/qt_canvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace vyk {

QtCanvas::QtCanvas(QPainter& painter, const QFont& font, const QColor& color, const QColor& brush, QPoint origin)
    : painter_(painter), font_(font), color_(color), brush_(brush), origin_(origin)
{
}

Rgb QtCanvas::fontColor() const
{
    return {static_cast<std::uint8_t>(color_.red()), static_cast<std::uint8_t>(color_.green()),
            static_cast<std::uint8_t>(color_.blue())};
}

void QtCanvas::setFontColor(Rgb color)
{
    color_ = QColor(color.r, color.g, color.b);
}

void QtCanvas::setFontSize(int points)
{
    // Size 0 has no meaning for a font: it is drawn at the smallest size.
    font_.setPointSize(std::max(points, 1));
}

void QtCanvas::setFontStyle(FontStyle style)
{
    // All three flags are written each time, so Underline after Bold clears the bold.
    font_.setBold(style == FontStyle::Bold || style == FontStyle::BoldItalic);
    font_.setItalic(style == FontStyle::BoldItalic);
    font_.setUnderline(style == FontStyle::Underline);
}

void QtCanvas::setFontName(const QString& name)
{
    font_.setFamily(name);
}

int QtCanvas::charWidth(char16_t c)
{
    return QFontMetrics(font_, painter_.device()).horizontalAdvance(QChar(c));
}

void QtCanvas::drawChar(int x, int y, char16_t c)
{
    const QFontMetrics metrics(font_, painter_.device());
    const QPoint at = origin_ + QPoint(x, y);
    // y is the top of the cell but drawText takes the baseline, hence the ascent added below.
    painter_.fillRect(QRect(at, QSize(metrics.horizontalAdvance(QChar(c)), metrics.height())), brush_);
    painter_.setFont(font_);
    painter_.setPen(color_);
    painter_.drawText(at + QPoint(0, metrics.ascent()), QString(QChar(c)));
}

}  // namespace vyk
