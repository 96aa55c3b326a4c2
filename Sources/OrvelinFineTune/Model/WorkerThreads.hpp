// The application's background work: each job runs on a thread of its own with a stop token, never
// on Qt's global thread pool (sized by the cores, two on a small machine, so a long run would starve
// a survey). A job hands its results back to the main thread with `postTo`.
//
// The threads are detached and keep their own bookkeeping alive, so the owner can give up waiting
// on a job stuck in a blocking call: `stopAll` waits a bounded time, and the quit path then leaves
// the process without running destructors that such a job might still be using.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace OrvelinFineTune {

class Settings;

class WorkerThreads {
public:
    WorkerThreads();
    // Asks every job to stop and waits until they have all ended.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `job` on a new thread and returns at once; the returned source stops that job only. An
    // exception that escapes the job is dropped: jobs report their own failures. Throws
    // std::system_error when no thread can be started.
    std::stop_source start(std::function<void(std::stop_token)> job);

    // Jobs that have not ended yet.
    std::size_t running() const;

    // Asks every job to stop and waits up to `grace` for all of them to end; true when none is left.
    bool stopAll(std::chrono::milliseconds grace);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Calls `call` on the thread of `receiver` (the main thread for the model) from its event loop, in
// the order the calls were posted. A call posted to a receiver that is gone by then is dropped.
template <typename Call>
void postTo(QObject* receiver, Call&& call) {
    QMetaObject::invokeMethod(receiver, std::forward<Call>(call), Qt::QueuedConnection);
}

// The quit path: writes the settings, stops the jobs and, when one of them does not end within
// `grace`, ends the process at once with `exitCode` (a job stuck in a blocking call must not keep a
// quitting application alive, nor see the objects it uses destroyed under it). Otherwise returns.
void leave(Settings& settings, WorkerThreads& workers, std::chrono::milliseconds grace, int exitCode);

}  // namespace OrvelinFineTune
