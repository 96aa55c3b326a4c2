/*
 * Keeps the whole name apart from the shown text and re-elides whenever the width, the font or the
 * name changes. The size hint comes from the whole name, so a layout gives it full room when it
 * can. The minimum stays small, so a layout can always squeeze it.
 */
#include "OrvelinFineTune/Screens/ElidedLabel.hpp"

#include <QFontMetrics>
#include <QResizeEvent>

namespace OrvelinFineTune {

namespace {

// Room for a letter or two and the ellipsis.
constexpr int narrowest = 40;

}  // namespace

ElidedLabel::ElidedLabel(const QString& name, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setName(name);
}

void ElidedLabel::setName(const QString& name) {
    name_ = name;
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The whole name's width, plus the contents margins and QLabel's margin on both sides; the
    // height is QLabel's own.
    return {fontMetrics().horizontalAdvance(name_) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

// A fixed 40-pixel minimum, whatever the name's length, so a narrow layout can always shrink the
// label.
QSize ElidedLabel::minimumSizeHint() const { return {narrowest, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
        updateGeometry();
    }
}

void ElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    // QLabel::setText is called directly because the shown text is derived; name_ stays the
    // source. When the room is at least the name's width, the name shows whole.
    QLabel::setText(fontMetrics().elidedText(name_, Qt::ElideMiddle, room));
}

}  // namespace OrvelinFineTune
