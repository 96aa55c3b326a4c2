/*
 * Checks the helpers that make silence and noise clips. pauses finds long quiet stretches in 16
 * kHz samples, frame by frame. noiseCrop cuts and rescales a stretch of recorded noise, and
 * synthetic makes either digital silence or faint Gaussian noise. Both generators take a
 * SeededRandom, and each test replays its draws on a copy to predict lengths, offsets and levels
 * and to count how many draws each path uses. The anonymous-namespace helpers build the test
 * signals: a sine with a zeroed gap, an RMS measure, and noise with all samples distinct.
 */
#include "FineTuneData/Silence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using FineTuneData::SeededRandom;
namespace Silence = FineTuneData::Silence;
using Silence::Pause;

namespace {

// Ten seconds of a sine of amplitude 0.1 (about -23 dB per frame) with [silentFrom, silentTo) zeroed.
std::vector<float> speechWithGap(std::size_t silentFrom, std::size_t silentTo, std::size_t total = 160000) {
    // 160000 samples at 16000 per second is the ten seconds the comment above names.
    std::vector<float> samples(total);
    for (std::size_t i = 0; i < total; ++i) {
        samples[i] = i >= silentFrom && i < silentTo
                         ? 0.0f
                         : 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
    }
    return samples;
}

float rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples) {
        // Summed in double so ten seconds of squares lose no precision.
        sum += static_cast<double>(s) * s;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// Noise whose every sample differs, so a crop can be located in it.
std::vector<float> distinctNoise(std::size_t count) {
    std::vector<float> noise(count);
    // A fixed seed, so every test sees the same noise.
    SeededRandom random(99);
    for (float& s : noise) {
        s = random.floatBelow(-0.5f, 0.5f);
    }
    return noise;
}

}  // namespace

TEST(Silence, PausesOfTheDocumentedRecordings) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<Pause> expected;
    };
    // Worked: a gap of 64000 to 83200 is 19200 samples, 1.2 s, exactly 60 frames of 320 samples.
    // Trimming 0.15 s (2400 samples) at each end gives 66400 to 80800. Moving the gap by 100
    // samples leaves 59 whole frames, too short. A gap that reaches the end closes at 160000 and
    // trims to 157600. The last 319 samples are less than a frame and are ignored.
    const Case cases[] = {
        {"two seconds of silence at 4 s", speechWithGap(64000, 96000), {{66400, 93600}}},
        {"one second is too short", speechWithGap(64000, 80000), {}},
        {"exactly 1.2 s, 60 whole frames", speechWithGap(64000, 83200), {{66400, 80800}}},
        {"1.2 s not on frame bounds covers only 59 whole frames", speechWithGap(64100, 83300), {}},
        {"a quiet stretch reaching the end is closed by it", speechWithGap(96000, 160000), {{98400, 157600}}},
        {"samples after the last whole frame are not looked at", speechWithGap(96000, 160000, 160319), {{98400, 157600}}},
        {"two gaps", [] {
             auto s = speechWithGap(16000, 48000);
             std::fill(s.begin() + 96000, s.begin() + 128000, 0.0f);
             return s;
         }(),
         {{18400, 45600}, {98400, 125600}}},
        {"all silent", std::vector<float>(160000, 0.0f), {}},
        {"319 samples", std::vector<float>(319, 0.0f), {}},
        {"no samples", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Silence::pauses(c.samples, 30, 1.2, 0.15), c.expected);
    }
}

TEST(Silence, PausesThatTrimmingWouldEmptyAreNotReported) {
    // Trimming 0.6 s, or 9600 samples, from each end of a 19200-sample pause leaves nothing, so it
    // is dropped.
    EXPECT_EQ(Silence::pauses(speechWithGap(64000, 83200), 30, 1.2, 0.6), std::vector<Pause>{});
}

TEST(Silence, NoiseCropOfShortNoiseScalesTheWholeListToTheDrawnLevel) {
    std::vector<float> noise = distinctNoise(32000);
    SeededRandom random(20261109);
    // The copy replays the length and level draws in the same order to predict the gain,
    // 10^(dB/20).
    SeededRandom replay = random;
    replay.doubleThrough(3, 30);
    const float gain = std::pow(10.0f, replay.floatThrough(-50, -20) / 20.0f);

    // At 2 s, the noise is shorter than any length that can be drawn, so it is returned whole and
    // only scaled.
    const std::vector<float> crop = Silence::noiseCrop(noise, random);
    EXPECT_EQ(random.state, replay.state);  // the length and the level, no offset
    ASSERT_EQ(crop.size(), noise.size());
    EXPECT_NEAR(rms(crop), gain, gain * 1e-4);
}

TEST(Silence, NoiseCropOfLongNoiseIsOneContiguousStretch) {
    const std::vector<float> noise = distinctNoise(60 * 16000);
    for (std::uint64_t seed : {1u, 2u, 3u, 20261109u}) {
        SCOPED_TRACE(seed);
        SeededRandom random(seed);
        SeededRandom replay = random;
        const auto length = static_cast<std::size_t>(replay.doubleThrough(3, 30) * 16000);
        // The offset is drawn below size minus length, so the crop always fits inside the noise.
        const auto offset = static_cast<std::size_t>(replay.next(std::uint64_t{noise.size() - length}));
        replay.floatThrough(-50, -20);

        const std::vector<float> crop = Silence::noiseCrop(noise, random);
        EXPECT_EQ(random.state, replay.state);
        ASSERT_EQ(crop.size(), length);
        // Lengths of 3 to 30 s at 16 kHz give 48000 to 480000 samples.
        EXPECT_GE(crop.size(), 48000u);
        EXPECT_LE(crop.size(), 480000u);
        const float scale = crop[0] / noise[offset];
        // One constant ratio on every 997th sample shows a single contiguous stretch at a single
        // gain.
        for (std::size_t i = 0; i < crop.size(); i += 997) {
            ASSERT_FLOAT_EQ(crop[i], noise[offset + i] * scale) << "sample " << i;
        }
        // The tolerance of 0.01 dB allows for float rounding of the RMS.
        const float level = 20 * std::log10(rms(crop));
        EXPECT_GE(level, -50.01f);
        EXPECT_LE(level, -19.99f);
    }
}

TEST(Silence, NoiseCropOfNoNoiseIsEmptyAfterTwoDraws) {
    SeededRandom random(5);
    SeededRandom replay = random;
    replay.doubleThrough(3, 30);
    replay.floatThrough(-50, -20);
    // Empty noise still uses the length and level draws, so later draws stay in step with the
    // seed.
    EXPECT_TRUE(Silence::noiseCrop({}, random).empty());
    EXPECT_EQ(random.state, replay.state);
}

TEST(Silence, SyntheticIsDigitalSilenceOrFaintGaussianNoise) {
    // Pins how the float constant for 2π rounds, so the expected first sample below uses the same
    // value.
    EXPECT_EQ(static_cast<double>(6.283185f), 6.2831850051879883);
    int silent = 0;
    int noisy = 0;
    // Stops once both outcomes have shown up twice, trying at most 40 seeds.
    for (std::uint64_t seed = 0; seed < 40 && (silent < 2 || noisy < 2); ++seed) {
        SCOPED_TRACE(seed);
        SeededRandom random(seed);
        SeededRandom replay = random;
        const auto count = static_cast<std::size_t>(replay.doubleThrough(2, 30) * 16000);
        // About 30% of clips are all zeros; the rest are noise between -70 and -50 dB.
        const bool zeros = replay.doubleBelow(0, 1) < 0.3;

        const std::vector<float> samples = Silence::synthetic(random);
        ASSERT_EQ(samples.size(), count);
        EXPECT_GE(samples.size(), 32000u);
        EXPECT_LE(samples.size(), 480000u);
        if (zeros) {
            ++silent;
            EXPECT_EQ(random.state, replay.state);  // two draws and nothing more
            EXPECT_EQ(samples, std::vector<float>(count, 0.0f));
            continue;
        }
        ++noisy;
        const float amplitude = std::pow(10.0f, replay.floatThrough(-70, -50) / 20.0f);
        const float u1 = replay.floatBelow(0x1p-23f, 1);
        const float u2 = replay.floatBelow(0, 1);
        // The first sample follows the cosine form of Box-Muller from two uniforms u1 and u2, with
        // u1 kept above zero for the logarithm.
        EXPECT_EQ(samples[0], std::cos(u2 * 6.283185f) * (amplitude * std::sqrt(std::log(u1) * -2.0f)));
        // Gaussian samples over at least 2 s have an RMS within 5% of the drawn amplitude.
        EXPECT_NEAR(rms(samples), amplitude, amplitude * 0.05);
    }
    EXPECT_GE(silent, 2);
    EXPECT_GE(noisy, 2);
}

TEST(Silence, OneSeedGivesTheSameSamples) {
    const std::vector<float> noise = distinctNoise(40 * 16000);
    SeededRandom first(20261109);
    SeededRandom second(20261109);
    // Interleaves both generators over four rounds; the two copies must match at each step and in
    // their final state.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Silence::noiseCrop(noise, first), Silence::noiseCrop(noise, second));
        EXPECT_EQ(Silence::synthetic(first), Silence::synthetic(second));
    }
    EXPECT_EQ(first.state, second.state);
}
