#include "PipelineRunner/StopOnSignals.hpp"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace PipelineRunner {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopOnSignals::StopOnSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The wait has a timeout so that the watcher also notices its own stop when no signal comes.
    watcher_ = std::jthread([this, signals](std::stop_token stop) {
        const timespec interval{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals, nullptr, &interval) > 0) {
                source_.request_stop();
                return;
            }
        }
    });
}

}  // namespace PipelineRunner
