#include "ui/activity_indicator.h"

#include <QPainter>
#include <QtMath>

namespace vyk {

namespace {
constexpr int kDots = 8;
}  // namespace

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(32, 32);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kDots;
        update();
    });
}

void ActivityIndicator::startAnimation()
{
    timer_.start();
    update();
}

void ActivityIndicator::stopAnimation()
{
    timer_.stop();
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    if (!animating())
        return;  // at rest the sign is not shown
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kDots; ++i) {
        // Places behind the bright dot: with step_ 2, dot 2 has age 0 and is opaque, dot 1 has
        // alpha 0.875 and dot 3, at age 7, has 0.125. Adding kDots keeps the remainder from going
        // negative.
        const int age = (step_ - i + kDots) % kDots;
        QColor colour(40, 90, 170);
        colour.setAlphaF(1.0f - static_cast<float>(age) / kDots);
        p.setBrush(colour);
        const double angle = 2 * M_PI * i / kDots;
        p.drawEllipse(centre + QPointF(std::cos(angle), std::sin(angle)) * 11.0, 3.0, 3.0);
    }
}

}  // namespace vyk
