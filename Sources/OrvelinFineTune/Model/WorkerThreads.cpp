/*
 * Runs each job on its own detached thread and keeps a registry of unfinished jobs: one stop
 * source per job in a list guarded by one mutex. `start` adds the entry before the thread exists,
 * so `stopAll` and the destructor see the job from the moment it is registered. When the job
 * returns, its thread erases its own entry and notifies `ended`. The registry is shared by pointer
 * with every thread, so a detached thread can still reach it after the owner stops waiting.
 */
#include "OrvelinFineTune/Model/WorkerThreads.hpp"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "OrvelinFineTune/Model/Settings.hpp"

namespace OrvelinFineTune {

struct WorkerThreads::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    // A list is used because erasing one entry leaves the iterators held by other threads valid.
    std::list<std::stop_source> jobs;
};

WorkerThreads::WorkerThreads() : shared_(std::make_shared<Shared>()) {}

WorkerThreads::~WorkerThreads() {
    std::unique_lock lock(shared_->mutex);
    for (auto& job : shared_->jobs) {
        job.request_stop();
    }
    shared_->ended.wait(lock, [&] { return shared_->jobs.empty(); });
}

std::stop_source WorkerThreads::start(std::function<void(std::stop_token)> job) {
    std::list<std::stop_source>::iterator entry;
    std::stop_source source;
    {
        std::lock_guard lock(shared_->mutex);
        entry = shared_->jobs.emplace(shared_->jobs.end());
        source = *entry;
    }
    try {
        std::thread([shared = shared_, entry, token = source.get_token(), job = std::move(job)]() mutable {
            try {
                job(token);
            } catch (...) {
            }
            // What the job captured goes before the job counts as ended, so an owner that waited for
            // it may destroy what those captures refer to.
            job = nullptr;
            std::lock_guard lock(shared->mutex);
            shared->jobs.erase(entry);
            shared->ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.erase(entry);
        throw;
    }
    return source;
}

std::size_t WorkerThreads::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->jobs.size();
}

bool WorkerThreads::stopAll(std::chrono::milliseconds grace) {
    std::unique_lock lock(shared_->mutex);
    for (auto& job : shared_->jobs) {
        job.request_stop();
    }
    return shared_->ended.wait_for(lock, grace, [&] { return shared_->jobs.empty(); });
}

void leave(Settings& settings, WorkerThreads& workers, std::chrono::milliseconds grace, int exitCode) {
    settings.save();
    if (!workers.stopAll(grace)) {
        // `_Exit` ends the process without running destructors or exit handlers, which a stuck job
        // might still be using. The settings were saved first, so they are written either way.
        std::_Exit(exitCode);
    }
}

}  // namespace OrvelinFineTune
