/*
 * Finds pauses by computing 20 ms frame energies in dB, setting a threshold below a high
 * percentile of them and reporting quiet runs that are long enough, trimmed at both ends. The two
 * generators take lengths, offsets and levels from the caller's SeededRandom in a fixed order.
 * They then either rescale a noise crop or produce digital silence or Gaussian noise at those
 * levels. No state is kept between calls.
 */
#include "FineTuneData/Silence.hpp"

#include "FineTuneData/AudioDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

// Every sum and level here is computed in 32-bit floats, in sample order, so that a seeded dataset
// comes out the same sample for sample on every machine.

namespace FineTuneData::Silence {
namespace {

constexpr std::int64_t frameLength = 320;  // 20 ms at 16 kHz
// 50 frames per second at 16 kHz.
constexpr std::int64_t framesPerSecond = audioSampleRate / frameLength;

float sumOfSquares(const float* samples, std::size_t count) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return sum;
}

std::vector<float> frameEnergies(const std::vector<float>& samples) {
    const std::size_t frames = samples.size() / frameLength;
    std::vector<float> energies(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float sum = sumOfSquares(samples.data() + f * frameLength, frameLength);
        // This is the mean square plus 1e-12, in dB. The floor keeps digital silence at -120 dB
        // instead of taking log10 of zero.
        energies[f] = 10.0f * std::log10(sum / static_cast<float>(frameLength) + 1e-12f);
    }
    return energies;
}

float decibelsToGain(float decibels) {
    return std::pow(10.0f, decibels / 20.0f);
}

}  // namespace

std::vector<Pause> pauses(const std::vector<float>& samples, float belowSpeech, double minimum, double trim) {
    if (samples.size() < static_cast<std::size_t>(frameLength)) {
        return {};
    }
    const std::vector<float> energies = frameEnergies(samples);
    const auto frames = static_cast<std::int64_t>(energies.size());

    std::vector<float> sorted = energies;
    std::sort(sorted.begin(), sorted.end());
    // The percentile index rounds down: 100 frames give 99 × 0.9 = 89.1, so index 89.
    const auto levelIndex = static_cast<std::size_t>(static_cast<double>(frames - 1) * 0.9);
    const float threshold = sorted[levelIndex] - belowSpeech;

    const auto minFrames = static_cast<std::int64_t>(minimum * static_cast<double>(framesPerSecond));
    const auto trimSamples = static_cast<std::int64_t>(trim * audioSampleRate);

    std::vector<Pause> found;
    std::optional<std::int64_t> runStart;
    // Running j one past the last frame closes a quiet run that reaches the end.
    for (std::int64_t j = 0; j <= frames; ++j) {
        const bool quiet = j < frames && energies[static_cast<std::size_t>(j)] < threshold;
        if (quiet) {
            if (!runStart) {
                runStart = j;
            }
            continue;
        }
        if (runStart && j - *runStart >= minFrames) {
            // With minimum 0.5 s (25 frames) and trim 0.1 s (1600 samples), a quiet run over
            // frames 10 to 39, closed at j = 40, gives samples 4800 ..< 11200.
            const Pause pause{*runStart * frameLength + trimSamples, j * frameLength - trimSamples};
            if (pause.lower < pause.upper) {
                found.push_back(pause);
            }
        }
        runStart.reset();
    }
    return found;
}

std::vector<float> noiseCrop(const std::vector<float>& noise, SeededRandom& random) {
    const double seconds = random.doubleThrough(3, 30);
    const auto length = static_cast<std::size_t>(seconds * audioSampleRate);
    std::size_t offset = 0;
    std::size_t count = noise.size();
    if (noise.size() > length) {
        // The offset is drawn only when the noise is longer than the crop, and it lies in [0, size
        // − length).
        offset = static_cast<std::size_t>(random.next(static_cast<std::uint64_t>(noise.size() - length)));
        count = length;
    }
    const float sum = sumOfSquares(noise.data() + offset, count);
    // The level is drawn before the empty check, so empty noise still takes the same draws. For
    // example, -20 dB is a gain of 0.1, and an RMS of 0.05 then gives a scale of about 2.
    const float gain = decibelsToGain(random.floatThrough(-50.0f, -20.0f));
    if (count == 0) {
        return {};
    }
    const float rms = std::sqrt(sum / static_cast<float>(std::max<std::size_t>(count, 1)));
    const float scale = gain / (rms + 1e-9f);
    std::vector<float> crop(noise.begin() + static_cast<std::ptrdiff_t>(offset),
                            noise.begin() + static_cast<std::ptrdiff_t>(offset + count));
    for (float& sample : crop) {
        sample *= scale;
    }
    return crop;
}

std::vector<float> synthetic(SeededRandom& random) {
    const double seconds = random.doubleThrough(2, 30);
    const auto count = static_cast<std::size_t>(seconds * audioSampleRate);
    // The silence branch returns before the amplitude and sample draws, so it takes only the
    // length and branch draws.
    if (random.doubleBelow(0, 1) < 0.3) {
        return std::vector<float>(count, 0.0f);
    }
    const float amplitude = decibelsToGain(random.floatThrough(-70.0f, -50.0f));
    constexpr float twoPi = 6.283185f;  // one float step below the float nearest to 2π
    std::vector<float> noise(count);
    for (float& sample : noise) {
        // u1 starts at 2^-23 so that log(u1) stays finite. Together with u2, this is the
        // Box–Muller transform, giving a standard normal value scaled by the amplitude.
        const float u1 = random.floatBelow(0x1p-23f, 1.0f);
        const float u2 = random.floatBelow(0.0f, 1.0f);
        sample = std::cos(u2 * twoPi) * (amplitude * std::sqrt(std::log(u1) * -2.0f));
    }
    return noise;
}

}  // namespace FineTuneData::Silence
