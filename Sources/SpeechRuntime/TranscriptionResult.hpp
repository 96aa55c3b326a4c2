// What the speech runtime returns: one result per decoded window, each with its segments, and per
// segment the word timings when they were asked for. Times are seconds from the first sample of
// the audio given to the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SpeechRuntime {

// One word as decoded: its text carries the leading space the tokenizer gave it (" привет",
// punctuation merged into the word it belongs to).
struct WordTiming {
    std::string word;
    std::vector<std::int64_t> tokens;
    float start = 0;        // seconds
    float end = 0;          // seconds, never before start
    float probability = 0;  // mean probability of the word's tokens under greedy decoding

    bool operator==(const WordTiming&) const = default;
};

struct TranscriptionSegment {
    int id = 0;      // position among all segments of one call, from 0
    float start = 0; // seconds
    float end = 0;   // seconds
    std::string text;                   // the decoded text of the segment's tokens
    std::vector<std::int64_t> tokens;   // sampled text tokens, without special tokens
    float averageLogProbability = 0;    // mean log-probability of the sampled tokens and the end token
    float noSpeechProbability = 0;      // probability of the no-speech token after the start token
    float temperature = 0;
    std::optional<std::vector<WordTiming>> words;  // present when word timings were asked for

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    std::string text;      // the segments' texts joined
    std::string language;  // the language decoded in
    float windowStart = 0; // seconds: where the window of this result begins in the audio
    float windowEnd = 0;   // seconds: where it ends
    std::vector<TranscriptionSegment> segments;  // empty when the window was skipped as no speech

    bool operator==(const TranscriptionResult&) const = default;
};

}  // namespace SpeechRuntime
