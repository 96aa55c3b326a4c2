// A screen's column of blocks that scrolls up and down when the window is too short for all of
// them, instead of squeezing them (which cuts wrapped texts to their first line and lays widgets
// over each other). It never scrolls sideways: the window cannot be made narrower than the widest
// block needs. The column shows the window's colour, without a frame.
#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace OrvelinFineTune {

class ScrollColumn : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollColumn(QWidget* parent = nullptr);

    // The layout the blocks go into, top to bottom, without margins or spacing of its own.
    QVBoxLayout* column() const { return column_; }

    // As wide as the blocks need beside the scroll bar; as short as a scroll area may be.
    QSize minimumSizeHint() const override;

private:
    QVBoxLayout* column_;
};

}  // namespace OrvelinFineTune
