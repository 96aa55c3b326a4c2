// What the transcriber makes of the speech runtime's results: one text for a whole file, or the
// timed words of samples.
#pragma once

#include <FineTuneData/TimedWord.hpp>
#include <SpeechRuntime/TranscriptionResult.hpp>

#include <string>
#include <vector>

namespace FineTuneEvaluation::RecognizedText {

// The segments of all results ordered by start, then end (equal ones keep their order); each
// segment's text is its word timings' texts joined without separator when it has any, its own
// text otherwise; the segment texts are joined with one space, nothing trimmed.
std::string text(const std::vector<SpeechRuntime::TranscriptionResult>& results);

// One timed word per word timing of every segment, in time order (equal starts keep their order).
std::vector<FineTuneData::TimedWord> words(const std::vector<SpeechRuntime::TranscriptionResult>& results);

}  // namespace FineTuneEvaluation::RecognizedText
