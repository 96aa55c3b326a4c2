#include "OrvelinFineTune/Screens/ResourcesWarning.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

ResourcesWarning::ResourcesWarning(QWidget* parent)
    : RoundedBox(withOpacity(Look::orange(), 0.08), 8, parent),
      message_(Look::wrappingLabel({}, Look::callout(), Look::secondary())) {
    setObjectName(QStringLiteral("resourcesWarning"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    auto* symbol = symbolImage(Symbol::box, Look::orange(), 18, this);
    symbol->setObjectName(QStringLiteral("resourcesSymbol"));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* headline = Look::wrappingLabel(QStringLiteral("Не найдены исходная модель и ресурсы"), Look::headline(),
                                         Look::primary(), this);
    column->addWidget(headline);
    message_->setObjectName(QStringLiteral("resourcesMessage"));
    column->addWidget(message_);
    auto* link = Look::linkButton(QStringLiteral("Указать папку ресурсов…"), this);
    link->setObjectName(QStringLiteral("resourcesLink"));
    link->setFont(Look::body());
    connect(link, &QPushButton::clicked, this, &ResourcesWarning::settingsRequested);
    // Aligned, the link keeps its own width without capping the column's: a column is no wider
    // than its narrowest item may grow, and the texts would wrap in the link's width.
    column->addWidget(link, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
}

void ResourcesWarning::setMessage(const QString& message) { message_->setText(message); }

}  // namespace OrvelinFineTune
