/*
 * Tests RecognizedText::text, which joins the segments of several transcription results, and
 * RecognizedText::words, which gathers their timed words, both ordered by time.
 */
#include <FineTuneEvaluation/RecognizedText.hpp>

#include <gtest/gtest.h>

namespace {

using SpeechRuntime::TranscriptionResult;
using SpeechRuntime::TranscriptionSegment;
using SpeechRuntime::WordTiming;
namespace RecognizedText = FineTuneEvaluation::RecognizedText;

// words defaults to nullopt, while passing an empty vector shows how an empty word list is
// treated.
TranscriptionSegment segment(float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment made;
    made.start = start;
    made.end = end;
    made.text = std::move(text);
    made.words = std::move(words);
    return made;
}

WordTiming word(std::string text, float start, float end) {
    WordTiming made;
    made.word = std::move(text);
    made.start = start;
    made.end = end;
    return made;
}

TEST(RecognizedText, SegmentsSortByStartThenEndAndUseTheirWordsWhenTheyHaveAny) {
    TranscriptionResult first;
    first.segments = {segment(5, 9, " late"), segment(0, 4, " whole text", std::vector<WordTiming>{}),
                      segment(0, 2, "ignored", std::vector<WordTiming>{word(" при", 0, 1), word("вет!", 1, 2)})};
    TranscriptionResult second;
    second.segments = {segment(0, 2, " tie keeps order"), segment(3, 4, "  spaced ")};
    // Segments are sorted by start then end, with equal pairs kept in input order across results.
    // They are joined by one space and never trimmed. The worded segment becomes " при" + "вет!",
    // and the empty word list falls back to its text. Spaces add up, as in "text   spaced".
    EXPECT_EQ(RecognizedText::text({first, second}), " привет!  tie keeps order  whole text   spaced   late");
}

TEST(RecognizedText, NoSegmentsGiveNoTextAndNoWords) {
    EXPECT_EQ(RecognizedText::text({TranscriptionResult{}}), "");
    EXPECT_TRUE(RecognizedText::words({TranscriptionResult{}}).empty());
}

TEST(RecognizedText, WordsOfAllSegmentsSortByStartKeepingTheOrderOfEqualStarts) {
    TranscriptionResult first;
    first.segments = {segment(10, 12, " b", std::vector<WordTiming>{word(" b1", 10, 11), word(" b2", 10, 12)}),
                      segment(0, 1, " no words")};
    TranscriptionResult second;
    second.segments = {segment(0, 1, " a", std::vector<WordTiming>{word(" a", 0.5f, 1)})};
    const auto words = RecognizedText::words({first, second});
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], FineTuneData::TimedWord(" a", 0.5, 1));
    // b1 and b2 share a start of 10 and keep their input order.
    EXPECT_EQ(words[1].text, " b1");
    EXPECT_EQ(words[2].text, " b2");
}

}  // namespace
