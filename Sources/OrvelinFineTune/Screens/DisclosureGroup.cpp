/*
 * Builds a header tool button above a hidden content widget. Clicking the header calls setExpanded
 * with the opposite of expanded_, and setExpanded swaps the chevron, shows or hides the content
 * and emits expandedChanged. The open state lives only in expanded_, which starts false to match
 * the hidden content.
 */
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"

#include <QToolButton>
#include <QVBoxLayout>

#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/Symbols.hpp"

namespace OrvelinFineTune {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* parent)
    : QWidget(parent),
      header_(new QToolButton(this)),
      content_(new QWidget(this)),
      contentLayout_(new QVBoxLayout(content_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    header_->setText(title);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setAutoRaise(true);
    header_->setFont(Look::body());
    header_->setIconSize(QSize(12, 12));
    header_->setIcon(symbolIcon(Symbol::chevronRight, Look::secondary()));
    header_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(header_, 0, Qt::AlignLeft);
    contentLayout_->setContentsMargins(18, 0, 0, 0);
    contentLayout_->setSpacing(4);
    layout->addWidget(content_);
    content_->hide();
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    // A Maximum vertical policy stops the group from stretching, so closing it gives its height
    // back to the surrounding layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void DisclosureGroup::setExpanded(bool expanded) {
    // An unchanged value returns here, so repeated calls neither rebuild the icon nor emit
    // expandedChanged.
    if (expanded == expanded_) {
        return;
    }
    expanded_ = expanded;
    header_->setIcon(symbolIcon(expanded ? Symbol::chevronDown : Symbol::chevronRight, Look::secondary()));
    content_->setVisible(expanded);
    emit expandedChanged(expanded);
}

}  // namespace OrvelinFineTune
