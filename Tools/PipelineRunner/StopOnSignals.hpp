// Turns Ctrl-C (SIGINT) and SIGTERM into a stop request, so that a run stopped from the terminal
// ends through the pipeline's own stop (the run folder stays consistent and the next run resumes it)
// and the runner can say so. Construct it before any other thread starts: the signals are blocked in
// the calling thread, which every later thread inherits, and one watcher thread waits for them.
#pragma once

#include <stop_token>
#include <thread>

namespace PipelineRunner {

class StopOnSignals {
public:
    StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // Fires at the first SIGINT or SIGTERM.
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::jthread watcher_;  // declared last, so it is stopped and joined first; the signals stay blocked
};

}  // namespace PipelineRunner
