// Keeps the computer awake through a logind inhibitor lock ("sleep:idle", mode "block") asked of
// org.freedesktop.login1 on the system bus. logind hands back a file descriptor and holds the
// inhibition exactly as long as some process keeps it open; the lock closes it.
#pragma once

#include <QDBusConnection>

#include "OrvelinFineTune/Model/DesktopServices.hpp"

namespace OrvelinFineTune {

class LogindSleepInhibitor : public SleepInhibitor {
public:
    // Without a connected bus every lock is empty.
    explicit LogindSleepInhibitor(QDBusConnection bus);

    // Asks logind without waiting; its answer arrives through the calling thread's event loop (the
    // main thread's). A descriptor that arrives after the lock is gone is closed at once, so no
    // inhibition outlives its lock. Locks are used on the thread that asked for them.
    std::unique_ptr<Lock> keepAwake(const std::string& reason) override;

private:
    QDBusConnection bus_;
};

}  // namespace OrvelinFineTune
