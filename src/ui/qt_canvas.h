#pragma once
// The marked-line canvas over a QPainter.
#include "core/base.h"

#include <QColor>
#include <QFont>
#include <QPoint>

class QPainter;

namespace vyk {

class QtCanvas : public MarkedCanvas {
public:
    // Draws with `font` and `color` on cells filled with `brush`; (0, 0) of the
    // line maps to `origin` on the painter.
    QtCanvas(QPainter& painter, const QFont& font, const QColor& color, const QColor& brush, QPoint origin = {});

    Rgb fontColor() const override;
    void setFontColor(Rgb color) override;
    void setFontSize(int points) override;
    void setFontStyle(FontStyle style) override;
    void setFontName(const QString& name) override;
    int charWidth(char16_t c) override;
    void drawChar(int x, int y, char16_t c) override;

    const QFont& font() const { return font_; }

private:
    QPainter& painter_;
    QFont font_;
    QColor color_;
    QColor brush_;
    QPoint origin_;
};

}  // namespace vyk
