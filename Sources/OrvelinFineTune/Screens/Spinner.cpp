/*
 * Draws a turning arc over a faint full ring, stepping it with a timer that runs only between show
 * and hide events; the constructor wires each tick to advance the angle and repaint.
 */
#include "OrvelinFineTune/Screens/Spinner.hpp"

#include <QPainter>
#include <algorithm>

#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/RoundedBox.hpp"

namespace OrvelinFineTune {

namespace {

constexpr int stepDegrees = 30;
constexpr int stepMilliseconds = 80;

}  // namespace

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    timer_.setInterval(stepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Each tick adds 30 degrees and wraps at 360 (0, 30, …, 330, 0), so twelve 80 ms steps
        // make one turn in 960 ms.
        angle_ = (angle_ + stepDegrees) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const { return {size_, size_}; }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is an eighth of the side but at least 1.5: size 16 gives 2 and size 8 gives 1.5. The
    // ring is inset by the whole width so the stroke stays inside the widget.
    const qreal width = std::max(1.5, size_ / 8.0);
    const QRectF bounds = QRectF(rect()).adjusted(width, width, -width, -width);
    painter.setPen(QPen(withOpacity(Look::secondary(), 0.25), width));
    painter.drawEllipse(bounds);
    painter.setPen(QPen(Look::secondary(), width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles counter-clockwise in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(bounds, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace OrvelinFineTune
