/*
 * Checks FineTuning::examples, which turns manifest rows into training examples. Each row's audio,
 * loaded from under the audio root, becomes half-precision log-mel features, and its text becomes
 * a token sequence cut at the limit. Three summary lines go to the log, even when there are no
 * rows. The fixture writes a small checkpoint with a tokenizer and two sine-tone clips. The tests
 * compare the results against LogMelSpectrogram and TrainingData built independently. They also
 * show that a missing clip, a cancel request or a missing tokenizer throws before any line is
 * logged.
 */
#include "QuillmarkCore/FineTuningExamples.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/WavFile.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "QuillmarkCore/LogMelSpectrogram.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

using QuillmarkCore::ManifestRow;
using QuillmarkCore::TrainingData;
namespace FineTuning = QuillmarkCore::FineTuning;

namespace {

// Makes a sine of amplitude 0.3 sampled at 16 kHz; for example, 0.5 s gives 8000 samples.
std::vector<float> tone(double seconds, double frequency) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
    }
    return samples;
}

class FineTuningExamplesTest : public testing::Test {
protected:
    TestFolder folder;
    std::filesystem::path source = folder / "base";
    std::filesystem::path audioRoot = folder / "data";
    std::vector<std::string> lines;
    // Collects every logged line so the tests can compare them exactly.
    std::function<void(const std::string&)> log = [this](const std::string& line) { lines.push_back(line); };

    // Two clips of different length and pitch, so rows matched to the wrong features would fail
    // the equality check.
    void SetUp() override {
        TrainingFixtures::writeSmallCheckpoint(source);
        FineTuneData::AudioClip::write(tone(0.5, 440), audioRoot / "clips" / "a.wav");
        FineTuneData::AudioClip::write(tone(1.0, 220), audioRoot / "clips" / "b.wav");
    }
};

}  // namespace

TEST_F(FineTuningExamplesTest, BuildsHalfPrecisionExamplesWithCutSequencesAndLogs) {
    const std::vector<ManifestRow> rows = {
        {"clips/a.wav", "один два три", true, false},
        // An absolute-looking path is still under the audio root.
        {"/clips/b.wav", "в 1990 году было 25 школ и ещё много всего другого", true, true},
    };
    // The check below requires exactly one of the two full sequences to exceed this limit.
    const std::int64_t maxTokens = 20;
    const auto set = FineTuning::examples(rows, audioRoot, source, maxTokens, log);

    const TrainingData data(std::make_shared<const QuillmarkCore::WhisperTokenizer>(source / "tokenizer.json"));
    EXPECT_EQ(set.data.prefix, data.prefix);
    EXPECT_EQ(set.data.end, data.end);
    ASSERT_EQ(set.examples.size(), 2U);

    // 12 mel bands, the feature width the examples are expected to have, per the 3000 × 12 shape
    // check.
    const QuillmarkCore::LogMelSpectrogram mel(12);
    std::int64_t truncated = 0;
    std::int64_t masked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].text);
        const auto& example = set.examples[i];
        EXPECT_EQ(example.features.scalar_type(), torch::kHalf);
        EXPECT_EQ(example.features.sizes().vec(), (std::vector<std::int64_t>{3000, 12}));
        const auto file = audioRoot / "clips" / (i == 0 ? "a.wav" : "b.wav");
        // The features must equal the reference spectrogram of the same file, rounded to half
        // precision, exactly.
        EXPECT_TRUE(torch::equal(example.features, mel(FineTuneData::loadAudio(file)).to(torch::kHalf)));

        // An unlimited sequence is the reference that shows what the cut removes.
        const auto full = data.sequence(rows[i], std::numeric_limits<std::int64_t>::max());
        ASSERT_FALSE(full.masked.empty());
        if (std::cmp_greater(full.tokens.size(), maxTokens)) {
            ++truncated;
            // A cut sequence keeps only the first maxTokens tokens, so it loses its end token and
            // some masked positions.
            EXPECT_EQ(example.tokens, std::vector(full.tokens.begin(), full.tokens.begin() + maxTokens));
            EXPECT_NE(example.tokens.back(), data.end);
            EXPECT_LT(example.masked.size(), full.masked.size());
        } else {
            EXPECT_EQ(example.tokens, full.tokens);
        }
        // The masked positions must match those TrainingData computes for the same limit, whether
        // or not the sequence was cut.
        EXPECT_EQ(example.masked, data.sequence(rows[i], maxTokens).masked);
        masked += static_cast<std::int64_t>(example.masked.size());
    }
    ASSERT_EQ(truncated, 1) << "the second text must be longer than the limit";

    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "1 transcripts truncated to 20 tokens");
    // The second line reports the masked positions summed over all examples.
    EXPECT_EQ(lines[1], std::to_string(masked) + " target tokens masked (clip edges, digits)");
    // The feature time varies from run to run, so only the fixed parts of the third line are
    // checked.
    EXPECT_TRUE(lines[2].starts_with("2 clips, features in ")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" s, longest 20 tokens")) << lines[2];
}

TEST_F(FineTuningExamplesTest, NoRowsStillLogsTheThreeLines) {
    const auto set = FineTuning::examples({}, audioRoot, source, 256, log);
    EXPECT_TRUE(set.examples.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"0 transcripts truncated to 256 tokens",
                                               "0 target tokens masked (clip edges, digits)",
                                               "0 clips, features in 0 s, longest 0 tokens"}));
}

TEST_F(FineTuningExamplesTest, FailuresStopBeforeAnyExampleIsReturned) {
    const std::vector<ManifestRow> rows = {
        {"clips/a.wav", "один"}, {"clips/missing.wav", "два"}, {"clips/b.wav", "три"}};
    EXPECT_THROW(FineTuning::examples(rows, audioRoot, source, 256, log), FineTuneData::AudioError);

    int polls = 0;
    // Returns true on its second poll; the throw together with a count of exactly 2 shows that
    // polling stops at the first true.
    const auto stopAtSecond = [&] { return ++polls == 2; };
    EXPECT_THROW(FineTuning::examples(rows, audioRoot, source, 256, log, stopAtSecond), Platform::CancellationError);
    EXPECT_EQ(polls, 2);

    // Without the tokenizer, even an empty row list fails, with FileError.
    std::filesystem::remove(source / "tokenizer.json");
    EXPECT_THROW(FineTuning::examples({}, audioRoot, source, 256, log), Platform::FileError);
    // None of the three failures logged a line.
    EXPECT_TRUE(lines.empty());
}
