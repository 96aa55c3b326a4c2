/*
 * A widget that paints its whole rectangle as one antialiased rounded shape in a fixed fill, with
 * no outline.
 */
#include "OrvelinFineTune/Screens/RoundedBox.hpp"

#include <QPainter>

namespace OrvelinFineTune {

RoundedBox::RoundedBox(const QColor& fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

QColor withOpacity(QColor color, double opacity) {
    // Only the alpha changes: an opacity of 0.08 on an opaque colour keeps its hue but covers 8%.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace OrvelinFineTune
