#include "OrvelinFineTune/Screens/WrappingLabel.hpp"

#include <QResizeEvent>
#include <algorithm>

namespace OrvelinFineTune {

namespace {

// The narrowest a wrapping label asks to be; it gets the layout's width in practice.
constexpr int narrowest = 120;

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int WrappingLabel::heightNow() const {
    const int width = std::max(this->width(), narrowest);
    return std::max(heightForWidth(width), fontMetrics().height());
}

QSize WrappingLabel::sizeHint() const { return {QLabel::sizeHint().width(), heightNow()}; }

QSize WrappingLabel::minimumSizeHint() const { return {narrowest, heightNow()}; }

void WrappingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A new width may need another number of lines: the layout asks again.
    const int height = heightNow();
    if (height != laidOutHeight_) {
        laidOutHeight_ = height;
        updateGeometry();
    }
}

}  // namespace OrvelinFineTune
