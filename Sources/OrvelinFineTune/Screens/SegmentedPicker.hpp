// A row of joined buttons of which exactly one is chosen, for a choice among a few options that all
// fit on one line. The buttons share the width equally; each is a checkable push button named
// "<picker name>.<index>", so tests find and click them like a user would.
#pragma once

#include <QStringList>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QPushButton;

namespace OrvelinFineTune {

class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // One segment per title, in order; the first is chosen until `setCurrentIndex` says otherwise.
    explicit SegmentedPicker(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const;
    // Chooses a segment without emitting `activated`; an index out of range is ignored.
    void setCurrentIndex(int index);
    QPushButton* segment(int index) const;
    int count() const { return static_cast<int>(segments_.size()); }

signals:
    // The user chose the segment at `index` (also when it was chosen already).
    void activated(int index);

private:
    void nameSegments();

    QButtonGroup* group_;
    std::vector<QPushButton*> segments_;
};

}  // namespace OrvelinFineTune
