// Carrying segment times onto corrected texts: the shared-words threshold, how unmatched runs take
// cues, where the text is cut, the recording's edges and the words counted as kept.
#include <FineTuneData/TimeCarry.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace FineTuneData {
namespace {

using Cues = std::vector<TimedText>;

// As these tests use them, the arguments after the cues are the longest cue whose words count as
// kept (25 s), the share of recognised words the corrected text must contain (0.5), and the
// recording's length, which is absent here. Nothing is returned when the share is not met.
TEST(TimeCarryTests, NothingWhenTheTextsShareTooLittle) {
    const Cues fourWords{{0, 1, "раз два три четыре"}};
    EXPECT_EQ(TimeCarry::cues("", fourWords, 25, 0.5, std::nullopt), std::nullopt);
    EXPECT_EQ(TimeCarry::cues(" … ", fourWords, 25, 0.5, std::nullopt), std::nullopt);
    // Cues holding only punctuation give no recognised words, so nothing can be shared, just as
    // when there are no cues at all.
    EXPECT_EQ(TimeCarry::cues("раз", Cues{{0, 1, "—"}, {1, 2, "…"}}, 25, 0.5, std::nullopt), std::nullopt);
    EXPECT_EQ(TimeCarry::cues("раз", Cues{}, 25, 0.5, std::nullopt), std::nullopt);
    // Two of four recognised words is exactly half: enough. One is not.
    EXPECT_NE(TimeCarry::cues("раз два", fourWords, 25, 0.5, std::nullopt), std::nullopt);
    // One of four words is 0.25, which is below 0.5.
    EXPECT_EQ(TimeCarry::cues("раз", fourWords, 25, 0.5, std::nullopt), std::nullopt);
}

// Each case carries the original cue times onto the corrected text. No cue is longer than 25 s, so
// every word counts as kept and keptWords equals totalWords.
TEST(TimeCarryTests, CarriedCues) {
    struct Case {
        const char* name;
        const char* corrected;
        Cues original;
        Cues carried;
        std::int64_t totalWords;
    };
    // In the long-run case, the corrected text has 28 one-letter words where the original has два
    // три between раз and четыре. Since 28 exceeds 2 × 2 + 1 = 5, the run takes no cue, and the
    // text from раз to пять merges under one cue spanning 0–3. In the three-for-two case, 3 ≤ 5,
    // so the run stays inside cue 0–1.
    const Case cases[] = {
        {"the same text gives the same cues", "Добрый день. Как дела? Хорошо.",
         {{0, 1, "Добрый день."}, {1.5, 3, "как дела"}, {3.5, 5, "Хорошо."}},
         {{0, 1, "Добрый день."}, {1.5, 3, "Как дела?"}, {3.5, 5, "Хорошо."}}, 5},
        {"a replaced word takes the gap word's cue", "раз дважды три четыре",
         {{0, 1, "раз два"}, {2, 3, "три четыре"}}, {{0, 1, "раз дважды"}, {2, 3, "три четыре"}}, 4},
        {"three words for two of one cue take that cue", "раз икс игрек зет четыре пять шесть",
         {{0, 1, "раз два три четыре"}, {2, 3, "пять шесть"}},
         {{0, 1, "раз икс игрек зет четыре"}, {2, 3, "пять шесть"}}, 7},
        {"a run as long as its gap takes the gap's cues one to one", "раз икс игрек четыре",
         {{0, 1, "раз два"}, {2, 3, "три четыре"}}, {{0, 1, "раз икс"}, {2, 3, "игрек четыре"}}, 4},
        {"an insertion between adjacent words gets no cue and makes no cut", "раз два вставка три четыре",
         {{0, 1, "раз два"}, {2, 3, "три четыре"}}, {{0, 3, "раз два вставка три четыре"}}, 5},
        {"a run longer than twice its gap plus one gets no cue",
         "раз а б в г д е ж з и к л м н о п р с т у ф х ц ч ш щ э ю я четыре пять шесть семь восемь",
         {{0, 1, "раз два"}, {2, 3, "три четыре пять"}, {4, 5, "шесть семь восемь"}},
         {{0, 3, "раз а б в г д е ж з и к л м н о п р с т у ф х ц ч ш щ э ю я четыре пять"},
          {4, 5, "шесть семь восемь"}},
         34},
        {"punctuation between segments goes to the later one", "раз два — три четыре",
         {{0, 1, "раз два"}, {2, 3, "три четыре"}}, {{0, 1, "раз два"}, {2, 3, "— три четыре"}}, 4},
        {"one token is never split", "ветер северо-запад дует",
         {{0, 1, "ветер северо"}, {2, 3, "запад дует"}}, {{0, 3, "ветер северо-запад дует"}}, 4},
        {"the first and last cues bound the text even when their words were dropped", "раз два три",
         {{0, 1, "ээ ну"}, {2, 3, "раз два"}, {4, 5, "три"}, {6, 7, "вот"}}, {{0, 3, "раз два"}, {4, 7, "три"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = TimeCarry::cues(c.corrected, c.original, 25, 0.5, std::nullopt);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->cues, c.carried);
        EXPECT_EQ(result->totalWords, c.totalWords);
        EXPECT_EQ(result->keptWords, c.totalWords);
    }
}

// With a length of 10 s, the words before раз and after пять, which the original lacks, stretch
// the first cue to start at 0 and the last cue to end at 10; without a length the times stay at 1
// and 4.
TEST(TimeCarryTests, UnheardWordsAtTheEdgesStretchTheEdgeCuesToTheRecording) {
    const Cues original{{1, 2, "раз два три"}, {3, 4, "четыре пять"}};
    const char* corrected = "Итак, раз два три четыре пять конец.";
    auto result = TimeCarry::cues(corrected, original, 25, 0.5, 10.0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->cues, (Cues{{0, 2, "Итак, раз два три"}, {3, 10, "четыре пять конец."}}));

    result = TimeCarry::cues(corrected, original, 25, 0.5, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->cues, (Cues{{1, 2, "Итак, раз два три"}, {3, 4, "четыре пять конец."}}));

    // A recording shorter than the last cue does not shorten it.
    result = TimeCarry::cues(corrected, original, 25, 0.5, 3.5);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->cues.back().end, 4);
}

// The first cue lasts 30 s, over the 25 s limit, so its two words are not kept: 1 of 3 words is
// kept, yet the cues come back unchanged.
TEST(TimeCarryTests, CuesLongerThanTheMaximumAreKeptButTheirWordsAreNot) {
    const Cues original{{0, 30, "раз два"}, {31, 32, "три"}};
    const auto result = TimeCarry::cues("раз два три", original, 25, 0.5, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->cues, original);
    EXPECT_EQ(result->keptWords, 1);
    EXPECT_EQ(result->totalWords, 3);
}

}  // namespace
}  // namespace FineTuneData
