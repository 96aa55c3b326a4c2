// One recognised word with its times, as a speech recogniser heard it (spelling and punctuation
// unchanged). Times are seconds from the first sample of the recording.
#pragma once

#include <string>
#include <utility>

namespace FineTuneData {

struct TimedWord {
    std::string text;
    double start = 0;  // seconds
    double end = 0;    // seconds

    TimedWord() = default;
    TimedWord(std::string wordText, double startSeconds, double endSeconds)
        : text(std::move(wordText)), start(startSeconds), end(endSeconds) {}

    bool operator==(const TimedWord&) const = default;
};

}  // namespace FineTuneData
