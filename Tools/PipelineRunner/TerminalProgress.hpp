// A running pipeline's events as a person at a terminal reads them: a heading when a stage begins,
// a progress bar with the stage's status and an estimate of the time the stage still needs, and
// every log line. On a terminal the bar is one line redrawn in place under the log lines; into a
// pipe or a file a bar line is written only when a stage passes another tenth, so the output stays
// short and plain.
#pragma once

#include <ClientFineTune/PipelineEvent.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace PipelineRunner {

using Clock = std::chrono::steady_clock;

// "45 s", "3 min 05 s", "1 h 02 min", to the nearest second.
std::string durationText(Clock::duration duration);

// "[#############-----------------]  45%  step 9 of 20, loss 3.210  (about 2 min 10 s left)"; the
// estimate is left out when there is none.
std::string barLine(double fraction, std::string_view status, std::optional<Clock::duration> remaining);

// The time a stage still needs, from the rate its fraction has grown at since the stage's first
// progress event.
class RemainingTime {
public:
    // Forgets the earlier stage.
    void restart();
    // Notes the fraction reached at `now` and returns the estimate: none before the fraction has
    // grown and once it is complete.
    std::optional<Clock::duration> update(double fraction, Clock::time_point now);

private:
    std::optional<std::pair<double, Clock::time_point>> first_;
};

class TerminalProgress {
public:
    // Writes to `output`. `columns` is the width of the terminal `output` is, and the bar is
    // redrawn in place, cut to that width; none when `output` is no terminal. `now` is the clock
    // the estimates read.
    TerminalProgress(std::FILE* output, std::optional<int> columns,
                     std::function<Clock::time_point()> now = Clock::now);

    // Prints one event. Safe to call from any thread; calls are printed one at a time.
    void operator()(const ClientFineTune::PipelineEvent& event);

    // Ends the bar line, so that what follows starts on a line of its own.
    void finish();

private:
    void clearBar();
    void drawBar();

    std::FILE* output_;
    std::optional<int> columns_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::optional<ClientFineTune::PipelineStage> stage_;
    RemainingTime remaining_;
    std::string bar_;         // the bar last drawn; empty when none is on the screen
    int printedTenths_ = -1;  // without a terminal: the last tenth of the stage printed
};

}  // namespace PipelineRunner
