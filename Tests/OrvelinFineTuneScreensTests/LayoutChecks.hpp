// Whether a window gives each part of a screen the room it needs: a wrapping text at least the
// height its lines take at its width, a one-line text its whole width, a button at least its own
// size, and no two neighbours in a layout drawn over each other. A layout squeezed below its
// minimum breaks exactly these.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

namespace LayoutChecks {

// Lets the layouts react to one another (a wrapping text that learns its width asks again for
// its height) until nothing moves any more.
inline void settleLayouts() {
    for (int round = 0; round < 20; ++round) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline QString describe(const QWidget& widget) {
    QString name = widget.objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(widget.metaObject()->className());
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        name += QStringLiteral(" «") + label->text().left(40) + QStringLiteral("»");
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        name += QStringLiteral(" «") + button->text() + QStringLiteral("»");
    }
    return name;
}

// The widgets that `layout` and the layouts inside it place.
inline void placedBy(QLayout& layout, std::vector<QWidget*>& placed) {
    for (int index = 0; index < layout.count(); ++index) {
        QLayoutItem* item = layout.itemAt(index);
        if (QWidget* widget = item->widget()) {
            placed.push_back(widget);
        } else if (QLayout* inner = item->layout()) {
            placedBy(*inner, placed);
        }
    }
}

// Every part of `root`, shown in it, that got less room than it needs, with what it lacks.
inline std::vector<std::string> squeezedParts(QWidget& root) {
    QStringList found;
    std::vector<QWidget*> widgets = {&root};
    for (QWidget* child : root.findChildren<QWidget*>()) {
        widgets.push_back(child);
    }
    for (QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) {
            continue;
        }
        if (const auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (label->height() < needed) {
                    found << describe(*label) +
                                 QStringLiteral(": %1 px high, its lines take %2").arg(label->height()).arg(needed);
                }
            } else {
                const int needed = label->fontMetrics().horizontalAdvance(label->text());
                if (label->contentsRect().width() < needed) {
                    found << describe(*label) + QStringLiteral(": %1 px wide, its text takes %2")
                                                    .arg(label->contentsRect().width())
                                                    .arg(needed);
                }
            }
        }
        if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QSize needed = button->sizeHint();
            if (button->width() < needed.width() || button->height() < needed.height()) {
                found << describe(*button) + QStringLiteral(": %1 x %2, needs %3 x %4")
                                                 .arg(button->width())
                                                 .arg(button->height())
                                                 .arg(needed.width())
                                                 .arg(needed.height());
            }
        }
        if (QLayout* layout = widget->layout()) {
            std::vector<QWidget*> placed;
            placedBy(*layout, placed);
            for (std::size_t first = 0; first < placed.size(); ++first) {
                for (std::size_t second = first + 1; second < placed.size(); ++second) {
                    QWidget* a = placed[first];
                    QWidget* b = placed[second];
                    if (a->isVisibleTo(&root) && b->isVisibleTo(&root) && a->geometry().intersects(b->geometry())) {
                        found << describe(*a) + QStringLiteral(" overlaps ") + describe(*b);
                    }
                }
            }
        }
    }
    std::vector<std::string> parts;
    for (const QString& part : found) {
        parts.push_back(part.toStdString());
    }
    return parts;
}

}  // namespace LayoutChecks
