// Quiet frames, pauses and the voice-activity windows long audio is cut into.
#include <SpeechRuntime/AudioActivity.hpp>

#include "../Support/SyntheticSpeech.hpp"

#include <gtest/gtest.h>

using namespace SpeechRuntime;

namespace {

// Samples per second in these tests, so cut / second converts a sample index to seconds.
constexpr std::size_t second = 16000;

// Returns true only for a time strictly between one burst's end and the next burst's start. Cuts
// in the leading or trailing quiet do not count, and bursts must be in time order.
bool insideSomeGap(std::size_t cut, const std::vector<SyntheticSpeech::Burst>& bursts) {
    const double t = static_cast<double>(cut) / second;
    for (std::size_t k = 0; k + 1 < bursts.size(); ++k) {
        if (t > bursts[k].end && t < bursts[k + 1].start) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(AudioActivity, PausesLieBetweenBurstsToTheFrame) {
    const std::vector<SyntheticSpeech::Burst> bursts{{0.5, 1.5}, {2.0, 3.2}, {3.35, 4.0}};
    const std::vector<float> samples = SyntheticSpeech::render(5.0, bursts);
    const ActivityMap activity(samples);
    // The argument is the shortest pause kept, in samples: 1600, which is 0.1 s.
    const std::vector<SampleSpan> pauses = activity.pauses(second / 10);
    // Leading quiet, the 0.5 s gap and the trailing quiet; the 0.15 s gap is long enough too.
    ASSERT_EQ(pauses.size(), 4u);
    const double expected[][2] = {{0.0, 0.5}, {1.5, 2.0}, {3.2, 3.35}, {4.0, 5.0}};
    for (std::size_t k = 0; k < pauses.size(); ++k) {
        SCOPED_TRACE(k);
        // Edges must lie within 0.021 s (336 samples) of the burst boundaries.
        EXPECT_NEAR(static_cast<double>(pauses[k].start) / second, expected[k][0], 0.021);
        EXPECT_NEAR(static_cast<double>(pauses[k].end) / second, expected[k][1], 0.021);
    }
    EXPECT_EQ(activity.pauses(second / 5).size(), 3u);  // the 0.15 s gap is under 0.2 s
    // Both samples lie inside the burst from 0.5 to 1.5 s. The span from 1.7 to 1.9 s lies inside
    // the gap from 1.5 to 2.0 s.
    EXPECT_TRUE(activity.hasSound(second, second + 10));
    EXPECT_FALSE(activity.hasSound(second * 17 / 10, second * 19 / 10));
}

TEST(AudioActivity, SilenceAndEmptyInput) {
    const std::vector<float> zeros(3 * second, 0.0f);
    const ActivityMap silent(zeros);
    // All-zero audio is one pause covering every sample.
    ASSERT_EQ(silent.pauses(1).size(), 1u);
    EXPECT_EQ(silent.pauses(1)[0], (SampleSpan{0, 3 * second}));
    EXPECT_FALSE(silent.hasSound(0, zeros.size()));

    // Empty input has no frames, no pauses and no windows. fixedWindows of zero length is empty
    // too.
    const ActivityMap empty(std::span<const float>{});
    EXPECT_EQ(empty.frameCount(), 0u);
    EXPECT_TRUE(empty.pauses(1).empty());
    EXPECT_TRUE(voiceActivityWindows(empty).empty());
    EXPECT_TRUE(fixedWindows(0).empty());
}

TEST(AudioActivity, SeventySecondsOfBurstsAreCutInGapsIntoWindowsOfAtMostThirtySeconds) {
    const auto bursts = SyntheticSpeech::regularBursts(70.0, 0.5);
    const std::vector<float> samples = SyntheticSpeech::render(70.0, bursts);
    const ActivityMap activity(samples);
    const std::vector<SampleSpan> windows = voiceActivityWindows(activity);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows.front().start, 0u);
    // The windows cover the whole input, with each one starting where the previous one ended.
    EXPECT_EQ(windows.back().end, samples.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_LE(windows[k].length(), 30 * second);
        if (k > 0) {
            EXPECT_EQ(windows[k].start, windows[k - 1].end);
            EXPECT_TRUE(insideSomeGap(windows[k].start, bursts)) << windows[k].start;
        }
    }
    // Equal gaps: the latest one that fits is taken, so windows are nearly full.
    EXPECT_GT(windows[0].length(), 27 * second);
}

TEST(AudioActivity, WindowsWithoutPausesAndShortAudio) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<SampleSpan> expected;
    };
    SyntheticSpeech::Noise noise(3);
    std::vector<float> loud(65 * second);
    for (float& s : loud) {
        s = 0.3f * noise.next();
    }
    // Without pauses, cuts fall at exact 30 s multiples. A length of exactly 30 s is not split, so
    // the limit is inclusive.
    const Case cases[] = {
        {"continuous sound is cut at full length", loud,
         {{0, 30 * second}, {30 * second, 60 * second}, {60 * second, 65 * second}}},
        {"short audio is one window", std::vector<float>(loud.begin(), loud.begin() + 12 * second),
         {{0, 12 * second}}},
        {"exactly thirty seconds is one window", std::vector<float>(loud.begin(), loud.begin() + 30 * second),
         {{0, 30 * second}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voiceActivityWindows(ActivityMap(c.samples)), c.expected);
    }
    // fixedWindows gives the same 30 s grid from a length alone.
    EXPECT_EQ(fixedWindows(65 * second), (std::vector<SampleSpan>{{0, 30 * second}, {30 * second, 60 * second},
                                                                   {60 * second, 65 * second}}));
}

TEST(AudioActivity, PauseBeforeTheMinimumWindowIsNotUsed) {
    // A long pause at 0.2-0.8 s and short ones later: the cut goes to a later pause.
    std::vector<SyntheticSpeech::Burst> bursts{{0.0, 0.2}};
    // Bursts of 1.8 s with 0.2 s gaps follow the early 0.6 s pause.
    for (double t = 0.8; t < 40; t += 2.0) {
        bursts.push_back({t, t + 1.8});
    }
    const std::vector<float> samples = SyntheticSpeech::render(40.0, bursts);
    const std::vector<SampleSpan> windows = voiceActivityWindows(ActivityMap(samples));
    ASSERT_GE(windows.size(), 2u);
    // The first cut lands past 20 s and in a gap, not in the early pause.
    EXPECT_GT(windows[0].end, 20 * second);
    EXPECT_TRUE(insideSomeGap(windows[0].end, bursts));
}
