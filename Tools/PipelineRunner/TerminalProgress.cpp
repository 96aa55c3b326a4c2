/*
 * Renders pipeline events for a terminal or for a plain stream. The call operator holds a mutex,
 * turns a new stage into a heading and resets the per-stage state, turns progress into a bar line
 * with an estimate from RemainingTime, and prints log lines above the bar. `clearBar` and
 * `drawBar` act only when a terminal width is known, so plain output gets whole lines only.
 */
#include "PipelineRunner/TerminalProgress.hpp"

#include <fmt/format.h>

#include <ClientFineTune/PipelineStage.hpp>
#include <algorithm>
#include <cmath>

namespace PipelineRunner {

using ClientFineTune::PipelineEvent;

std::string durationText(Clock::duration duration) {
    // The duration is rounded to the nearest second, and negative durations count as 0. For
    // example, 3725 s gives "1 h 02 min"; seconds are dropped past an hour.
    const auto seconds = std::max<std::int64_t>(0, std::chrono::round<std::chrono::seconds>(duration).count());
    if (seconds < 60) {
        return fmt::format("{} s", seconds);
    }
    if (seconds < 3600) {
        return fmt::format("{} min {:02} s", seconds / 60, seconds % 60);
    }
    return fmt::format("{} h {:02} min", seconds / 3600, seconds / 60 % 60);
}

std::string barLine(double fraction, std::string_view status, std::optional<Clock::duration> remaining) {
    constexpr int width = 30;
    // A NaN or infinite fraction is shown as 0. For example, 0.45 gives floor(13.5) = 13 '#' of 30
    // and " 45%".
    const double clamped = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    const int filled = static_cast<int>(std::floor(clamped * width));
    std::string line = fmt::format("[{}{}] {:3}%", std::string(static_cast<std::size_t>(filled), '#'),
                                   std::string(static_cast<std::size_t>(width - filled), '-'),
                                   static_cast<int>(std::floor(clamped * 100)));
    if (!status.empty()) {
        line += fmt::format("  {}", status);
    }
    if (remaining) {
        line += fmt::format("  (about {} left)", durationText(*remaining));
    }
    return line;
}

void RemainingTime::restart() { first_.reset(); }

std::optional<Clock::duration> RemainingTime::update(double fraction, Clock::time_point now) {
    if (fraction >= 1) {
        return std::nullopt;
    }
    if (!first_) {
        // The first event only records the starting point, because a rate needs two.
        first_.emplace(fraction, now);
        return std::nullopt;
    }
    const double grown = fraction - first_->first;
    // The negated test also rejects NaN and a fraction that has not grown.
    if (!(grown > 0)) {
        return std::nullopt;
    }
    const double elapsed = std::chrono::duration<double>(now - first_->second).count();
    // This extrapolates linearly. For example, at 0.2 first and 0.4 sixty seconds later, it
    // estimates 60 × 0.6 / 0.2 = 180 s left.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed * (1 - fraction) / grown));
}

TerminalProgress::TerminalProgress(std::FILE* output, std::optional<int> columns,
                                   std::function<Clock::time_point()> now)
    : output_(output), columns_(columns), now_(std::move(now)) {}

void TerminalProgress::operator()(const PipelineEvent& event) {
    const std::lock_guard lock(mutex_);
    if (const auto* stage = std::get_if<PipelineEvent::Stage>(&event.value)) {
        // A repeated stage event is ignored, so it does not reset the estimate or print a heading
        // again.
        if (stage_ == stage->stage) {
            return;
        }
        stage_ = stage->stage;
        remaining_.restart();
        printedTenths_ = -1;
        clearBar();
        bar_.clear();
        const auto& stages = ClientFineTune::allStages;
        // The stage number is its 1-based position in `allStages`.
        const auto number = std::find(stages.begin(), stages.end(), stage->stage) - stages.begin() + 1;
        fmt::print(output_, "\n== Stage {} of {}: {} ==\n", number, stages.size(),
                   ClientFineTune::rawValue(stage->stage));
    } else if (const auto* progress = std::get_if<PipelineEvent::Progress>(&event.value)) {
        const auto remaining = remaining_.update(progress->fraction, now_());
        const std::string line = barLine(progress->fraction, progress->status, remaining);
        if (columns_) {
            // A line longer than the terminal would wrap, and the redraw could not take it back.
            bar_ = line.substr(0, static_cast<std::size_t>(std::max(*columns_ - 1, 1)));
            drawBar();
            return;
        }
        // Without a terminal, a bar line is printed only when the tenth rises. For example, 0.05,
        // 0.09, 0.12 prints lines at 0.05 (tenth 0) and 0.12 (tenth 1).
        const int tenths = static_cast<int>(std::floor(std::clamp(progress->fraction, 0.0, 1.0) * 10));
        if (tenths > printedTenths_) {
            printedTenths_ = tenths;
            fmt::print(output_, "{}\n", line);
        }
    } else {
        // The bar is erased so that the log line takes its place, and then the bar is redrawn
        // below it.
        clearBar();
        fmt::print(output_, "{}\n", std::get<PipelineEvent::Log>(event.value).line);
        drawBar();
    }
    std::fflush(output_);
}

void TerminalProgress::finish() {
    const std::lock_guard lock(mutex_);
    // The bar is also forgotten, so a later log line does not redraw it.
    clearBar();
    bar_.clear();
    std::fflush(output_);
}

void TerminalProgress::clearBar() {
    if (columns_ && !bar_.empty()) {
        // The carriage return goes back to the line start, and ESC [K erases to the end of the
        // line.
        std::fputs("\r\033[K", output_);
    }
}

void TerminalProgress::drawBar() {
    if (columns_ && !bar_.empty()) {
        fmt::print(output_, "\r\033[K{}", bar_);
        std::fflush(output_);
    }
}

}  // namespace PipelineRunner
