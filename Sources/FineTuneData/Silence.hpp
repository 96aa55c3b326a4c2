// Silence and noise for the silent clips of the training set and of the silence test: the pauses
// inside a speech recording, random quiet crops of noise recordings, and synthetic silence.
// All audio is 16 kHz mono (audioSampleRate); a 320-sample frame lasts 20 ms. The random
// functions take their draws, in a fixed number and order, from the caller's generator, because
// the caller's later draws depend on them.
#pragma once

#include "FineTuneData/SeededRandom.hpp"

#include <cstdint>
#include <vector>

namespace FineTuneData::Silence {

// A half-open range of sample positions, lower ..< upper.
struct Pause {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const Pause&) const = default;
};

// The stretches of at least `minimum` seconds whose 20 ms frames are all more than `belowSpeech` dB
// below the recording's speech level (the 90th percentile of the frame energies), each shrunk by
// `trim` seconds at both ends, in increasing order. A stretch that reaches the end of the samples is
// closed there; samples after the last whole frame are not looked at. Fewer than 320 samples give
// none. A stretch that trimming would leave empty is not reported (callers keep twice the trim
// within the minimum, so this only guards misuse). Never throws.
std::vector<Pause> pauses(const std::vector<float>& samples, float belowSpeech, double minimum, double trim);

// A random crop of 3 to 30 seconds of the noise (the whole noise when it is no longer), scaled to
// an RMS level between -50 and -20 dB of full scale. Draws the length, then the offset (only when
// the noise is longer than the length), then the level. Empty noise gives an empty result after
// the length and level draws. Never throws.
std::vector<float> noiseCrop(const std::vector<float>& noise, SeededRandom& random);

// 2 to 30 seconds of either digital silence (with probability 0.3) or Gaussian noise whose standard
// deviation lies between -70 and -50 dB of full scale. Never throws.
std::vector<float> synthetic(SeededRandom& random);

}  // namespace FineTuneData::Silence
