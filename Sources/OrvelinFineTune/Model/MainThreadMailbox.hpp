// Hands calls from any thread to the event loop of a main-thread object, and stops doing so once
// that object is going away. Jobs hold the mailbox by shared pointer; after `close`, posting does
// nothing, so a job that outlives its owner never touches a destroyed object. Calls posted before
// `close` and not yet run are dropped by Qt together with the object.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace OrvelinFineTune {

class MainThreadMailbox {
public:
    explicit MainThreadMailbox(QObject* receiver) : receiver_(receiver) {}

    // Calls are run on the receiver's thread in the order they were posted, from any thread.
    template <typename Call>
    void post(Call&& call) {
        const std::lock_guard lock(mutex_);
        if (receiver_ != nullptr) {
            QMetaObject::invokeMethod(receiver_, std::forward<Call>(call), Qt::QueuedConnection);
        }
    }

    // Called by the owner before it is destroyed.
    void close() {
        const std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace OrvelinFineTune
