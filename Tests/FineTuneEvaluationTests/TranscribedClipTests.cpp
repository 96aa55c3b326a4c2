/*
 * Checks a transcribed clip's one-line JSON form and its scoring. Lines carry keys in sorted
 * order, leave slashes unescaped and omit an absent error. Decoding needs the four string keys,
 * accepts a string or null error and ignores unknown keys. A failed clip scores as an empty
 * hypothesis.
 */
#include <FineTuneEvaluation/TranscribedClip.hpp>

#include <gtest/gtest.h>

using FineTuneEvaluation::TranscribedClip;

TEST(TranscribedClip, LineHasSortedKeysUnescapedSlashesAndNoAbsentError) {
    // The fifth field is the error: std::nullopt leaves the "error" key out of the line, while an
    // empty split is still written.
    const TranscribedClip ok{"c/1", "При/вет", "привет", "", std::nullopt};
    EXPECT_EQ(ok.line(), R"({"hypothesis":"привет","reference":"При/вет","sampleID":"c/1","split":""})");

    const TranscribedClip failed{"c2", "да", "", "music", "Bad \"file\"\n"};
    EXPECT_EQ(failed.line(),
              R"({"error":"Bad \"file\"\n","hypothesis":"","reference":"да","sampleID":"c2","split":"music"})");
    // Decoding the written line gives back an equal clip, with the escaped quotes and newline
    // restored.
    EXPECT_EQ(TranscribedClip::decode(failed.line()), failed);
}

TEST(TranscribedClip, DecodingRequiresTheFourStringKeys) {
    struct Case {
        const char* name;
        const char* line;
        bool decodes;
    };
    const Case cases[] = {
        {"complete", R"({"hypothesis":"a","reference":"b","sampleID":"x","split":""})", true},
        {"null error is absent", R"({"error":null,"hypothesis":"a","reference":"b","sampleID":"x","split":""})", true},
        {"unknown key ignored", R"({"extra":1,"hypothesis":"a","reference":"b","sampleID":"x","split":""})", true},
        {"missing split", R"({"hypothesis":"a","reference":"b","sampleID":"x"})", false},
        {"number id", R"({"hypothesis":"a","reference":"b","sampleID":5,"split":""})", false},
        {"error not text", R"({"error":3,"hypothesis":"a","reference":"b","sampleID":"x","split":""})", false},
        {"array", R"([1,2])", false},
        {"torn", R"({"hypothesis":"a","refer)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscribedClip::decode(c.line).has_value(), c.decodes);
    }
}

TEST(TranscribedClip, FailedClipScoresAsEmptyHypothesis) {
    // With the error set and an empty hypothesis, all three reference words count as errors, so
    // the clip scores 3 of 3 and dropped() holds.
    const TranscribedClip failed{"x", "один два три", "", "", "boom"};
    const auto scored = failed.scored();
    EXPECT_EQ(scored.id, "x");
    EXPECT_EQ(scored.referenceWords, 3);
    EXPECT_EQ(scored.hypothesisWords, 0);
    EXPECT_EQ(scored.errors, 3);
    EXPECT_TRUE(scored.dropped());
}
