// A titled group whose content shows only while it is open: a flat header button with a chevron
// that turns when clicked, and the content below it, indented a little. Closed when made.
#pragma once

#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace OrvelinFineTune {

class DisclosureGroup : public QWidget {
    Q_OBJECT
public:
    explicit DisclosureGroup(const QString& title, QWidget* parent = nullptr);

    // Where the content goes; it is shown only while the group is open.
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    QToolButton* header() const { return header_; }

    bool isExpanded() const { return expanded_; }
    // Opens or closes the group; `expandedChanged` follows only a change.
    void setExpanded(bool expanded);

signals:
    void expandedChanged(bool expanded);

private:
    QToolButton* header_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    bool expanded_ = false;
};

}  // namespace OrvelinFineTune
