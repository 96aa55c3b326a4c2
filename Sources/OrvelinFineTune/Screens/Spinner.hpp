// A small indeterminate progress indicator: an arc that turns while the spinner is visible (its
// timer stops while it is hidden, so a hidden spinner costs nothing).
#pragma once

#include <QTimer>
#include <QWidget>

namespace OrvelinFineTune {

class Spinner : public QWidget {
    Q_OBJECT
public:
    // `size` in pixels, square.
    explicit Spinner(int size = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace OrvelinFineTune
