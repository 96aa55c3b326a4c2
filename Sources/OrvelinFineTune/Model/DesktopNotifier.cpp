/*
 * Posts a desktop notification by sending Notify to the freedesktop notification service, unless
 * there is no bus or the application is active.
 */
#include "OrvelinFineTune/Model/DesktopNotifier.hpp"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace OrvelinFineTune {

DesktopNotifier::DesktopNotifier(QDBusConnection bus, std::function<bool()> applicationIsActive)
    : bus_(std::move(bus)), applicationIsActive_(std::move(applicationIsActive)) {}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    // An empty applicationIsActive counts as not active, so notices go out.
    if (!bus_.isConnected() || (applicationIsActive_ && applicationIsActive_())) {
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    // The arguments follow Notify's order: app name, replaces-id 0 for a new notice, no icon,
    // summary, body, no actions, hints, and timeout -1 for the server's default.
    message << QStringLiteral("Orvelin Fine-Tune") << 0U << QString() << QString::fromStdString(title)
            << QString::fromStdString(body) << QStringList() << hints << -1;
    bus_.send(message);
}

}  // namespace OrvelinFineTune
