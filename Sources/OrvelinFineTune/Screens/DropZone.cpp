/*
 * Accepts only drags that carry a uri-list and marks itself targeted while one hovers, so that
 * paintEvent draws the border in the accent colour. A drag that leaves, and every drop, clear the
 * mark first. A drop emits its first address as a local path, and only when that address is a
 * local file.
 */
#include "OrvelinFineTune/Screens/DropZone.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/RoundedBox.hpp"

namespace OrvelinFineTune {

namespace {

constexpr qreal borderWidth = 1.5;
constexpr qreal cornerRadius = 10;
constexpr qreal dashLength = 6;  // in pixels, both the dash and the gap

// Missing mime data counts as carrying no addresses.
bool carriesAddresses(const QMimeData* data) {
    return data != nullptr && data->hasFormat(QStringLiteral("text/uri-list"));
}

}  // namespace

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesAddresses(event->mimeData())) {
        setTargeted(true);
        event->acceptProposedAction();
    } else {
        // Ignoring the enter means Qt sends this widget no further move or drop events for the
        // drag.
        event->ignore();
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void DropZone::dropEvent(QDropEvent* event) {
    setTargeted(false);
    const QMimeData* mime = event->mimeData();
    const QList<QUrl> urls = carriesAddresses(mime) ? mime->urls() : QList<QUrl>();
    // A web address or other non-file item cannot be read as recordings.
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the first address is emitted; any further items in the same drop are not reported.
    emit dropped(std::filesystem::path(urls.front().toLocalFile().toStdString()));
}

void DropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(targeted_ ? Look::accent() : withOpacity(Look::secondary(), 0.4), borderWidth, Qt::CustomDashLine,
             Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in pen widths.
    pen.setDashPattern({dashLength / borderWidth, dashLength / borderWidth});
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke lies inside the edge.
    const qreal inset = borderWidth / 2;
    // Half the pen width, 0.75 pixels, comes off every side and off the radius, so the outer edge
    // of the stroke meets the widget's edge with a 10-pixel corner.
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                            cornerRadius - inset);
}

void DropZone::setTargeted(bool targeted) {
    // Repaints only when the flag actually changes.
    if (targeted != targeted_) {
        targeted_ = targeted;
        update();
    }
}

}  // namespace OrvelinFineTune
