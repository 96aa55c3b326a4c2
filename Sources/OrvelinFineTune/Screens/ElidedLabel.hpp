// A one-line label for a name that may be longer than the room it gets: when the name does not fit,
// its middle gives way to "…", so the start and the end (often a date or a number) stay readable
// and no letter is cut in half. It asks for the whole name's width but takes any width it is given.
#pragma once

#include <QLabel>

namespace OrvelinFineTune {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& name = {}, QWidget* parent = nullptr);

    // The whole name; `text()` is what is shown at the label's width now.
    QString name() const { return name_; }
    void setName(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString name_;
};

}  // namespace OrvelinFineTune
