#include "OrvelinFineTune/Model/DesktopNotifier.hpp"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace OrvelinFineTune {

DesktopNotifier::DesktopNotifier(QDBusConnection bus, std::function<bool()> windowIsActive)
    : bus_(std::move(bus)), windowIsActive_(std::move(windowIsActive)) {}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    if (!bus_.isConnected() || (windowIsActive_ && windowIsActive_())) {
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    message << QStringLiteral("Orvelin Fine-Tune") << 0U << QString() << QString::fromStdString(title)
            << QString::fromStdString(body) << QStringList() << hints << -1;
    bus_.send(message);
}

}  // namespace OrvelinFineTune
