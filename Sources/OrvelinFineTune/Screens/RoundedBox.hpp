// A box with rounded corners filled with one colour (often a faint tint of a signal colour) behind
// whatever layout it is given: the stage list, the data panel, the resources warning.
#pragma once

#include <QColor>
#include <QWidget>

namespace OrvelinFineTune {

class RoundedBox : public QWidget {
    Q_OBJECT
public:
    // `fill` may be translucent; it is drawn over the window background.
    RoundedBox(const QColor& fill, qreal radius, QWidget* parent = nullptr);

    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    qreal radius_;
};

// `color` with the given opacity, 0 to 1.
QColor withOpacity(QColor color, double opacity);

}  // namespace OrvelinFineTune
