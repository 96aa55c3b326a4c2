// Moves word boundaries out of the quiet stretches around words, so that the real pauses of a
// recording show as gaps between the words' times (the transcript aligner cuts clips only where
// such gaps are). Attention-based timings put the boundary between two words somewhere in the
// pause between them, or a little beside it; this finds the pause and gives it to neither word.
#pragma once

#include <SpeechRuntime/AudioActivity.hpp>
#include <SpeechRuntime/TranscriptionResult.hpp>

#include <vector>

namespace SpeechRuntime {

// `words` are in time order, timed in seconds from sample 0 of `activity` (16 kHz samples).
// 1. Between each two neighbouring words, the pause of at least `minimumPause` seconds that lies
//    strictly inside the span from the first word's start to the second word's end and nearest
//    to their boundary becomes the gap between them: the first ends where it begins, the second
//    starts where it ends.
// 2. Each word's start moves forward to its first loud frame and its end back to the end of its
//    last loud frame; a word without any loud frame keeps its times.
// Words keep their order and end ≥ start; neighbours never overlap after step 1 moved them.
void trimToPauses(std::vector<WordTiming>& words, const ActivityMap& activity, double minimumPause = 0.1);

}  // namespace SpeechRuntime
