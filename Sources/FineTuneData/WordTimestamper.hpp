// The source of timed words for long plain transcripts. The dataset builder asks it at most once
// per recording; the speech-recognition side and the pipeline's lazy timestamper implement it.
#pragma once

#include <FineTuneData/TimedWord.hpp>

#include <span>
#include <stop_token>
#include <vector>

namespace FineTuneData {

class WordTimestamper {
public:
    virtual ~WordTimestamper() = default;

    // The recognised words of all the samples (16 kHz mono, 32-bit float), in time order
    // (non-decreasing start), timed in seconds from the first sample. Blocks while recognising.
    // Throws Platform::CancellationError when `stop` fires, and the implementation's own error
    // when recognition fails; either ends the dataset build.
    virtual std::vector<TimedWord> words(std::span<const float> samples, std::stop_token stop) = 0;
};

}  // namespace FineTuneData
