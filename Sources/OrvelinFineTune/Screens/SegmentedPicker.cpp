/*
 * Lays out one checkable button per title in an exclusive button group, each styled as one segment
 * of a joined control, and forwards user clicks as activated with the segment's index. Segment
 * object names are derived from the picker's own name and renamed whenever that name changes.
 */
#include "OrvelinFineTune/Screens/SegmentedPicker.hpp"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>

namespace OrvelinFineTune {

namespace {

// The joined look: one rounded outline around all segments, thin separators between them, the
// chosen segment white with bold text on the grey track.
QString segmentStyle(bool first, bool last) {
    const QString left = first ? QStringLiteral("6px") : QStringLiteral("0px");
    const QString right = last ? QStringLiteral("6px") : QStringLiteral("0px");
    // Only the first segment gets a left border, so neighbouring segments share one 1-pixel line,
    // and only the outer corners are rounded: with three segments the first rounds its left
    // corners, the last its right and the middle none.
    return QStringLiteral(
               "QPushButton { background: #E4E4E6; color: #1D1D1F; border: 1px solid #C4C4C8;"
               " border-left-width: %1; padding: 4px 12px;"
               " border-top-left-radius: %2; border-bottom-left-radius: %2;"
               " border-top-right-radius: %3; border-bottom-right-radius: %3; }"
               "QPushButton:checked { background: #FFFFFF; font-weight: bold; }"
               "QPushButton:focus { border-color: #007AFF; }"
               "QPushButton:disabled { color: #A0A0A0; }")
        .arg(first ? QStringLiteral("1px") : QStringLiteral("0px"), left, right);
}

}  // namespace

SegmentedPicker::SegmentedPicker(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    for (int index = 0; index < titles.size(); ++index) {
        auto* button = new QPushButton(titles[index], this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setStyleSheet(segmentStyle(index == 0, index + 1 == titles.size()));
        // The chosen segment's title is bold, so each segment is kept wide enough for its bold
        // title plus the style's padding and borders; equal shares alone cut long titles.
        QFont bold = button->font();
        bold.setBold(true);
        // Example: a title 60 pixels wide in bold gets at least 90 pixels, 24 for the 12-pixel
        // padding on each side plus 6 more.
        button->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(titles[index]) + 2 * 12 + 2 + 4);
        group_->addButton(button, index);
        layout->addWidget(button, 1);
        segments_.push_back(button);
    }
    if (!segments_.empty()) {
        segments_.front()->setChecked(true);
    }
    // idClicked fires on user clicks only, including a click on the segment already chosen;
    // setChecked from code emits nothing through it.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::activated);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QObject::objectNameChanged, this, &SegmentedPicker::nameSegments);
    nameSegments();
}

// checkedId gives -1 when no button is checked, as in a picker without titles.
int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::setCurrentIndex(int index) {
    if (index >= 0 && index < count()) {
        segments_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

QPushButton* SegmentedPicker::segment(int index) const {
    return index >= 0 && index < count() ? segments_[static_cast<std::size_t>(index)] : nullptr;
}

// Segments are named "<name>.<index>", so a picker named "goal" yields "goal.0", "goal.1"; before
// the picker has a name they are ".0", ".1" and so on.
void SegmentedPicker::nameSegments() {
    for (int index = 0; index < count(); ++index) {
        segments_[static_cast<std::size_t>(index)]->setObjectName(objectName() + QLatin1Char('.') +
                                                                  QString::number(index));
    }
}

}  // namespace OrvelinFineTune
