// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). A notice is for a user who is looking
// elsewhere, so nothing is posted while the application is in front.
#pragma once

#include <QDBusConnection>
#include <functional>

#include "OrvelinFineTune/Model/DesktopServices.hpp"

namespace OrvelinFineTune {

class DesktopNotifier : public Notifier {
public:
    // `applicationIsActive` is asked before each notice: true while any window of the application
    // is the active one. Without a connected bus every notice is dropped.
    DesktopNotifier(QDBusConnection bus, std::function<bool()> applicationIsActive);

    // Sends the notice without waiting for the service's answer; errors are not observed.
    void notify(const std::string& title, const std::string& body) override;

private:
    QDBusConnection bus_;
    std::function<bool()> applicationIsActive_;
};

}  // namespace OrvelinFineTune
