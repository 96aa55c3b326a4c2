/*
 * Hands logind's inhibitor descriptor to a lock through a shared Inhibition record. keepAwake
 * sends an asynchronous Inhibit call and returns a lock at once. The reply handler and the lock
 * both hold the record by shared pointer, so it lives until the later of the two is done.
 * Destroying the lock marks the record released and closes any descriptor kept. A reply that
 * arrives after that keeps nothing.
 */
#include "OrvelinFineTune/Model/LogindSleepInhibitor.hpp"

#include <fcntl.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "Platform/FileDescriptor.hpp"

namespace OrvelinFineTune {
namespace {

// The one place the descriptor lives. `released` tells a reply still pending that the lock is
// gone.
struct Inhibition {
    Platform::FileDescriptor descriptor;
    bool released = false;
};

class InhibitorLock : public SleepInhibitor::Lock {
public:
    explicit InhibitorLock(std::shared_ptr<Inhibition> inhibition) : inhibition_(std::move(inhibition)) {}
    // The flag stops a later reply from keeping a descriptor. The reset closes one already kept,
    // which ends the inhibition.
    ~InhibitorLock() override {
        inhibition_->released = true;
        inhibition_->descriptor.reset();
    }

private:
    std::shared_ptr<Inhibition> inhibition_;
};

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

std::unique_ptr<SleepInhibitor::Lock> LogindSleepInhibitor::keepAwake(const std::string& reason) {
    auto inhibition = std::make_shared<Inhibition>();
    // With no bus the lock holds an empty record, so it never inhibits anything.
    if (!bus_.isConnected()) {
        return std::make_unique<InhibitorLock>(inhibition);
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Inhibit's arguments in order: what to inhibit, who asks, why, and the mode.
    message << QStringLiteral("sleep:idle") << QStringLiteral("Orvelin Fine-Tune") << QString::fromStdString(reason)
            << QStringLiteral("block");
    // The handler frees the watcher with deleteLater once the reply has come.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [inhibition](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        finished->deleteLater();
        // An error, a lock already destroyed or an invalid descriptor leaves the record empty.
        if (reply.isError() || inhibition->released || !reply.value().isValid()) {
            return;
        }
        // The reply's own copy is closed with the reply; keep one of ours.
        inhibition->descriptor.reset(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    });
    return std::make_unique<InhibitorLock>(inhibition);
}

}  // namespace OrvelinFineTune
