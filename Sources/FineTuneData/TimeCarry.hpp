// Giving a hand-corrected transcript the times of the client app's own timed segments: corrected
// words are matched to the segments' recognised words, short unmatched stretches take the segments
// around them, and the corrected text is cut where the segment changes between two tokens.
//
// Pure: keeps no state, never throws on any input and may run on any thread.
#pragma once

#include <FineTuneData/TimedText.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace FineTuneData::TimeCarry {

struct Result {
    std::vector<TimedText> cues;  // the corrected text in pieces, in time order, with carried times
    std::int64_t keptWords = 0;   // corrected words in cues of at most maxDuration seconds
    std::int64_t totalWords = 0;  // all normalised corrected words

    bool operator==(const Result&) const = default;
};

// The corrected text cut into cues timed by the original cues (in time order, seconds). Cues longer
// than maxDuration are returned too; only keptWords leaves their words out. With audioDuration,
// corrected words before the first heard word start the first cue at 0, and words after the last
// heard word stretch the last cue to the end of the recording. No value when either text has no
// words or fewer than minShared of the original words found a corrected word.
std::optional<Result> cues(std::string_view corrected, const std::vector<TimedText>& original, double maxDuration,
                           double minShared, std::optional<double> audioDuration);

}  // namespace FineTuneData::TimeCarry
