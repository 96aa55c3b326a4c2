// A timed span of text: a subtitle cue, a grouped span, a carried cue or an aligned clip.
// Times are seconds from the beginning of the recording.
#pragma once

#include <string>
#include <utility>

namespace FineTuneData {

struct TimedText {
    double start = 0;  // seconds
    double end = 0;    // seconds
    std::string text;

    // Stores the three values unchanged; validates nothing.
    TimedText() = default;
    TimedText(double startSeconds, double endSeconds, std::string spanText)
        : start(startSeconds), end(endSeconds), text(std::move(spanText)) {}

    double duration() const { return end - start; }

    bool operator==(const TimedText&) const = default;
};

}  // namespace FineTuneData
