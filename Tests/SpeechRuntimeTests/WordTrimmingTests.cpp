// Word boundaries moved into the pauses of the audio.
#include <SpeechRuntime/WordTrimming.hpp>

#include "../Support/SyntheticSpeech.hpp"

#include <gtest/gtest.h>

using namespace SpeechRuntime;

namespace {

WordTiming word(const char* text, float start, float end) { return WordTiming{text, {}, start, end, 1.0f}; }

}  // namespace

TEST(WordTrimming, BoundariesMoveToThePausesBetweenWords) {
    // Three words spoken at 0.5-1.3, 1.8-2.6 and 3.0-3.6; the attention put the boundaries a
    // little off: inside the first pause, inside the third word's sound, inside the second word.
    const std::vector<float> samples =
        SyntheticSpeech::render(4.5, {{0.5, 1.3}, {1.8, 2.6}, {3.0, 3.6}});
    const ActivityMap activity(samples);
    std::vector<WordTiming> words{word(" раз", 0.1f, 1.5f), word(" два", 1.5f, 2.4f), word(" три", 2.4f, 4.2f)};
    trimToPauses(words, activity);
    const double expected[][2] = {{0.5, 1.3}, {1.8, 2.6}, {3.0, 3.6}};
    for (std::size_t k = 0; k < words.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(words[k].start, expected[k][0], 0.021);
        EXPECT_NEAR(words[k].end, expected[k][1], 0.021);
    }
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        EXPECT_GE(words[k + 1].start - words[k].end, 0.1f);
    }
}

TEST(WordTrimming, ShortDipsAndWordsOverSilence) {
    struct Case {
        const char* name;
        std::vector<SyntheticSpeech::Burst> bursts;
        std::vector<WordTiming> words;
        std::vector<std::pair<double, double>> expected;
    };
    const Case cases[] = {
        // A 50 ms dip is no pause: the boundary stays where the attention put it.
        {"dip shorter than a pause", {{0.2, 1.0}, {1.05, 2.0}},
         {word(" а", 0.2f, 1.4f), word(" б", 1.4f, 2.0f)}, {{0.2, 1.4}, {1.4, 2.0}}},
        // A word placed entirely over silence keeps its times.
        {"word over silence", {{0.2, 1.0}}, {word(" а", 0.2f, 1.0f), word(" б", 1.6f, 1.9f)},
         {{0.2, 1.0}, {1.6, 1.9}}},
        // A pause at the edge of the span cannot be taken: both words must keep some time.
        {"pause must lie inside both words", {{0.2, 1.0}, {1.5, 2.0}},
         {word(" а", 0.2f, 0.9f), word(" б", 0.9f, 1.2f)}, {{0.2, 0.9}, {0.9, 1.0}}},
        {"one word", {{0.5, 1.0}}, {word(" а", 0.0f, 2.0f)}, {{0.5, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = SyntheticSpeech::render(2.5, c.bursts);
        std::vector<WordTiming> words = c.words;
        trimToPauses(words, ActivityMap(samples));
        ASSERT_EQ(words.size(), c.expected.size());
        for (std::size_t k = 0; k < words.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(words[k].start, c.expected[k].first, 0.021);
            EXPECT_NEAR(words[k].end, c.expected[k].second, 0.021);
            EXPECT_LE(words[k].start, words[k].end);
        }
    }
}
