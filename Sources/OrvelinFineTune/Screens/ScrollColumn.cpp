/*
 * A scroll area holding one content widget whose vertical layout is the column, with a minimum
 * width raised to fit that content so it never has to scroll sideways.
 */
#include "OrvelinFineTune/Screens/ScrollColumn.hpp"

#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace OrvelinFineTune {

ScrollColumn::ScrollColumn(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    setWidget(content);
    // The scrolled blocks keep the window's colour rather than the white of a text field.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

QSize ScrollColumn::minimumSizeHint() const {
    const QSize scrollArea = QScrollArea::minimumSizeHint();
    // Example: content needing 400 pixels beside a 15-pixel scroll bar gives 415; frameWidth is
    // zero here because the frame is turned off.
    const int blocks = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {std::max(scrollArea.width(), blocks), scrollArea.height()};
}

}  // namespace OrvelinFineTune
