/*
 * Tests LogMelSpectrogram, which turns 16 kHz float samples into a 3000 × mels log-mel tensor
 * covering 30 seconds. The cases cover silence, the 30-second cutoff, padding of short clips, the
 * mel filter bank, the window and frame index table, and a comparison with a float64 Python
 * reference run through ReferenceScripts.
 */
#include "QuillmarkCore/LogMelSpectrogram.hpp"

#include "ReferenceScripts.hpp"
#include "TestFolder.hpp"

#include <torch/torch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using QuillmarkCore::LogMelSpectrogram;

namespace {

// Produces seconds × 16000 samples of the tone at the given frequency and amplitude, e.g. 31 s
// gives 496000.
std::vector<float> sine(double seconds, double hertz, double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000));
    }
    return samples;
}

}  // namespace

TEST(LogMelSpectrogram, SilenceIsTheFloorEverywhere) {
    for (const std::int64_t mels : {80, 128}) {
        SCOPED_TRACE(mels);
        const LogMelSpectrogram spectrogram(mels);
        // An empty clip and 480000 zeros (30 s) must give the same output, so padding and recorded
        // silence come out alike.
        for (const auto& samples : {std::vector<float>{}, std::vector<float>(480000, 0.0f)}) {
            const torch::Tensor result = spectrogram(samples);
            EXPECT_EQ(result.sizes(), (std::vector<std::int64_t>{3000, mels}));
            EXPECT_EQ(result.scalar_type(), torch::kFloat);
            // Exact equality: every value is the floor of -1.5.
            EXPECT_TRUE(torch::equal(result, torch::full({3000, mels}, -1.5f)));
        }
    }
}

TEST(LogMelSpectrogram, OnlyTheFirstThirtySecondsCountAndRangeIsTwo) {
    const LogMelSpectrogram spectrogram(80);
    // 31 s of tone; every sample from 480000 on is then replaced by a loud constant.
    auto clip = sine(31, 440, 0.5);
    for (std::size_t i = 480000; i < clip.size(); ++i) {
        clip[i] = 0.9f;  // something loud after 30 s that must not matter
    }
    const std::vector<float> first(clip.begin(), clip.begin() + 480000);
    const torch::Tensor full = spectrogram(clip);
    // Output from all 31 s must equal output from the first 30 s alone.
    EXPECT_TRUE(torch::equal(full, spectrogram(first)));
    const double spread = (full.max() - full.min()).item<double>();
    // Values may span at most 2 across the whole tensor, and the tone must reach nearly all of
    // that span.
    EXPECT_LE(spread, 2.0 + 1e-6);
    EXPECT_GT(spread, 1.9);  // a pure tone uses the whole dynamic range
}

TEST(LogMelSpectrogram, PaddingFramesOfAShortClipHoldTheSmallestValue) {
    const LogMelSpectrogram spectrogram(128);
    // One second is 16000 samples, 100 frames at a hop of 160 (480000 / 3000).
    const torch::Tensor result = spectrogram(sine(1, 1000, 0.3));
    const float smallest = result.min().item<float>();
    // Frames 102 onward hold only the padding value; frames 100 and 101 are left out as a margin
    // at the clip's end.
    EXPECT_TRUE(torch::all(result.slice(0, 102, 3000) == smallest).item<bool>());
    // Tone frames rise more than 1 above that floor.
    EXPECT_GT(result.slice(0, 0, 100).max().item<float>(), smallest + 1.0f);
}

TEST(LogMelSpectrogram, FilterBankWindowAndFrameTable) {
    const auto filters = LogMelSpectrogram::melFilters(80);
    // 201 frequency bins, the 400 / 2 + 1 bins of a 400-point FFT; the flat table is indexed band
    // + 80 × bin.
    ASSERT_EQ(filters.size(), 201u * 80u);
    for (std::size_t band = 0; band < 80; ++band) {
        float peak = 0;
        for (std::size_t bin = 0; bin < 201; ++bin) {
            peak = std::max(peak, filters[band + 80 * bin]);
            EXPECT_GE(filters[band + 80 * bin], 0.0f);
        }
        // Every band is non-negative everywhere and nonzero somewhere, so no band is empty.
        EXPECT_GT(peak, 0.0f) << band;
        EXPECT_EQ(filters[band], 0.0f) << band;  // bin 0 is 0 Hz
    }
    // Zero bands is refused with invalid_argument.
    EXPECT_THROW(LogMelSpectrogram::melFilters(0), std::invalid_argument);

    const LogMelSpectrogram spectrogram(80);
    const torch::Tensor window = spectrogram.window();
    EXPECT_EQ(window[0].item<float>(), 0.0f);
    // The length-400 periodic window peaks at its middle sample, 200.
    EXPECT_EQ(window[200].item<float>(), 1.0f);
    EXPECT_NEAR(window[100].item<float>(), 0.5f, 1e-7);  // periodic: 0.5 at a quarter of 400
    const torch::Tensor indices = spectrogram.frameIndices();
    // 3001 rows of 400 sample indices at a hop of 160: row 3000 starts at 3000 × 160 = 480000,
    // while the result keeps 3000 rows.
    EXPECT_EQ(indices.sizes(), (std::vector<std::int64_t>{3001, 400}));
    EXPECT_EQ(indices[3000][0].item<int>(), 480000);
    EXPECT_EQ(indices[3000][399].item<int>(), 480399);  // the last of the 480400 padded samples
}

TEST(LogMelSpectrogram, MatchesAnIndependentFloat64Reference) {
    // Without numpy the test is skipped; a missing espeak-ng or sox instead adds a failure but
    // keeps the other cases.
    if (!ReferenceScripts::pythonHas("numpy")) {
        GTEST_SKIP() << "python3-numpy is not installed (scripts/install-packages installs it)";
    }
    TestFolder folder;
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<Case> cases = {
        {"sine", sine(5, 440, 0.5)},
        {"silence", std::vector<float>(16000 * 3, 0.0f)},
    };
    // Speech from espeak-ng, resampled to 16 kHz float samples by sox.
    const auto wav = folder / "speech.wav";
    const auto raw = folder / "speech.f32";
    const std::string speak = "espeak-ng -v ru -w '" + wav.string() +
                              "' 'Добрый день, это проверка спектрограммы.' >/dev/null 2>&1 && sox '" +
                              wav.string() + "' -r 16000 -c 1 -t f32 '" + raw.string() + "' >/dev/null 2>&1";
    // Runs through the shell with each path single-quoted; a nonzero status means the clip was not
    // made.
    if (std::system(speak.c_str()) == 0) {
        cases.push_back({"speech", ReferenceScripts::readRaw<float>(raw)});
        ASSERT_GT(cases.back().samples.size(), 16000u);
    } else {
        ADD_FAILURE() << "espeak-ng or sox could not make the speech clip";
    }
    for (const std::int64_t mels : {80, 128}) {
        const LogMelSpectrogram spectrogram(mels);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(mels));
            const auto input = folder / "input.f32";
            const auto output = folder / "reference.f32";
            // The reference script reads raw float32 samples and writes 3000 × mels float32
            // values.
            ReferenceScripts::writeRaw(input, c.samples);
            ASSERT_EQ(ReferenceScripts::runPython({ReferenceScripts::script("log_mel_reference.py").string(),
                                                   input.string(), std::to_string(mels), output.string()}),
                      0);
            const auto expected = ReferenceScripts::readRaw<float>(output);
            // from_blob wraps expected's buffer without copying, so expected must outlive
            // reference; const_cast only meets from_blob's non-const pointer.
            const torch::Tensor reference = torch::from_blob(const_cast<float*>(expected.data()), {3000, mels});
            const torch::Tensor result = spectrogram(c.samples);
            // The 1e-4 tolerance allows for float32 against float64 rounding.
            EXPECT_LT((result - reference).abs().max().item<float>(), 1e-4f);
        }
    }
}
