// Loaded into the running application by the probe loader: twice a second it writes what the
// visible windows show to ORVELIN_WINDOW_PROBE_FOLDER, for a test outside the process to read.
//   widgets.jsonl  one object per visible widget that has an object name: "name", "class",
//                  "enabled", "state" (the widget's "state" property, "" without one) and "text"
//                  (see shownText), in the order of the widget tree
//   window.png     the picture of the main window
// Both are replaced whole (written aside, then renamed), so a reader never sees half a file.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int probeMilliseconds = 500;

// A label's or a button's text; for a compound widget (a symbol beside a text, say) the texts of
// its unnamed labels.
QString shownText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text();
    }
    QStringList parts;
    for (const QLabel* label : widget.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->objectName().isEmpty() && !label->text().isEmpty()) {
            parts << label->text();
        }
    }
    return parts.join(QLatin1Char(' '));
}

void describe(const QWidget& widget, QByteArray& lines) {
    if (!widget.isVisible()) {
        return;
    }
    if (!widget.objectName().isEmpty()) {
        const QJsonObject entry{{QStringLiteral("name"), widget.objectName()},
                                {QStringLiteral("class"), QString::fromLatin1(widget.metaObject()->className())},
                                {QStringLiteral("enabled"), widget.isEnabled()},
                                {QStringLiteral("state"), widget.property("state").toString()},
                                {QStringLiteral("text"), shownText(widget)}};
        lines += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    }
    for (const QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        describe(*child, lines);
    }
}

void writeWhole(const QString& file, const QByteArray& bytes) {
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.commit();
    }
}

void probe(const QString& folder) {
    QByteArray lines;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        describe(*window, lines);
        if (window->isVisible() && window->objectName() == QStringLiteral("mainWindow")) {
            QSaveFile picture(folder + QStringLiteral("/window.png"));
            if (picture.open(QIODevice::WriteOnly) && window->grab().save(&picture, "PNG")) {
                picture.commit();
            }
        }
    }
    writeWhole(folder + QStringLiteral("/widgets.jsonl"), lines);
}

void startProbing() {
    const QString folder = qEnvironmentVariable("ORVELIN_WINDOW_PROBE_FOLDER");
    if (folder.isEmpty()) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [folder] { probe(folder); });
    timer->start(probeMilliseconds);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbing)
