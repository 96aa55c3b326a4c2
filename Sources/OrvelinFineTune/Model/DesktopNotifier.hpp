// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). A notice is for a user who is looking
// elsewhere, so nothing is posted while the application's window is the active one.
#pragma once

#include <QDBusConnection>
#include <functional>

#include "OrvelinFineTune/Model/DesktopServices.hpp"

namespace OrvelinFineTune {

class DesktopNotifier : public Notifier {
public:
    // `windowIsActive` is asked before each notice. Without a connected bus every notice is dropped.
    DesktopNotifier(QDBusConnection bus, std::function<bool()> windowIsActive);

    // Sends the notice without waiting for the service's answer; errors are not observed.
    void notify(const std::string& title, const std::string& body) override;

private:
    QDBusConnection bus_;
    std::function<bool()> windowIsActive_;
};

}  // namespace OrvelinFineTune
