/*
 * Lays a symbol image beside a wrapping text label in one colour. It keeps the symbol and the
 * colour so drawSymbol can redraw the pixmap when setSymbol changes them. symbolImage draws a
 * symbol alone.
 */
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

#include "OrvelinFineTune/Screens/Look.hpp"

namespace OrvelinFineTune {

SymbolLabel::SymbolLabel(Symbol symbol, const QString& text, const QColor& color, const QFont& font, QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      color_(color),
      image_(new QLabel(this)),
      text_(Look::wrappingLabel(text, font, color, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    image_->setFont(font);
    image_->setAlignment(Qt::AlignCenter);
    // The symbol is as tall as one line of the text and sits beside the first line.
    image_->setFixedSize(QFontMetrics(font).height() + 2, QFontMetrics(font).height());
    layout->addWidget(image_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    // Vertically the widget never shrinks below its size hint, so wrapped lines of text stay
    // visible.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    drawSymbol();
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }

QString SymbolLabel::text() const { return text_->text(); }

void SymbolLabel::setSymbol(Symbol symbol, const QColor& color) {
    symbol_ = symbol;
    color_ = color;
    // The text takes the new colour too, so symbol and text stay one colour.
    Look::setTextColor(*text_, color);
    drawSymbol();
}

void SymbolLabel::setSelectable(bool selectable) {
    text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                              : Qt::NoTextInteraction);
}

void SymbolLabel::drawSymbol() {
    // One pixel less than the image's height: a 16-pixel font line gives an 18 by 16 image and a
    // 15-pixel symbol.
    const int size = image_->height() - 1;
    image_->setPixmap(symbolPixmap(symbol_, color_, size, devicePixelRatioF()));
}

QLabel* symbolImage(Symbol symbol, const QColor& color, int size, QWidget* parent) {
    auto* image = new QLabel(parent);
    image->setFixedSize(size, size);
    image->setPixmap(symbolPixmap(symbol, color, size, image->devicePixelRatioF()));
    return image;
}

}  // namespace OrvelinFineTune
