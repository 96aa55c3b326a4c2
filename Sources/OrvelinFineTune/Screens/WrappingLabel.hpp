// A label whose text wraps at word boundaries and which asks its layout for exactly the height the
// text needs at the width it has: a plain word-wrapped QLabel lets a crowded layout squeeze it
// (cutting lines off) or a roomy one stretch it (pushing its text down), because layouts size it
// for some other width.
#pragma once

#include <QLabel>

namespace OrvelinFineTune {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int heightNow() const;

    int laidOutHeight_ = -1;
};

}  // namespace OrvelinFineTune
