// Grouping cues into padded clip-sized spans: joins across small gaps, overlaps, repeats, the
// 25-second limit, padding between neighbours and at the recording's edges.
#include <FineTuneData/Subtitles.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace FineTuneData {
namespace {

using Spans = std::vector<TimedText>;

void expectSpans(const Spans& actual, const Spans& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

TEST(CueGroupingTests, Spans) {
    struct Case {
        const char* name;
        Spans cues;
        Spans spans;
        double audioDuration = 30;
    };
    const Case cases[] = {
        {"a small gap joins", {{0, 2, "a"}, {2.5, 4, "b"}}, {{0, 4.2, "a b"}}},
        {"a gap of exactly one second joins", {{1, 2, "a"}, {3, 4, "b"}}, {{0.8, 4.2, "a b"}}},
        {"a larger gap splits", {{0, 2, "a"}, {3.5, 5, "b"}}, {{0, 2.2, "a"}, {3.3, 5.2, "b"}}},
        {"a join beyond 25 s splits at the midpoint", {{0, 24.9, "a"}, {25, 26, "b"}},
         {{0, 24.95, "a"}, {24.95, 26.2, "b"}}},
        {"a cue of 25.5 s is skipped", {{0, 25.5, "a"}}, {}},
        {"a cue of exactly 25 s stays", {{1, 26, "a"}}, {{0.8, 26.2, "a"}}},
        {"a small overlap moves the start", {{0, 2, "a"}, {1.9, 3, "b"}}, {{0, 3.2, "a b"}}},
        {"an overlapping repeat is dropped", {{1, 3, "hi"}, {1.2, 3.4, "hi"}}, {{0.8, 3.2, "hi"}}},
        {"a repeat beyond the tolerance stays", {{1, 3, "hi"}, {1.6, 3.4, "hi"}}, {{0.8, 3.6, "hi hi"}}},
        {"a real overlap is appended at the group's end", {{0, 2, "a"}, {1, 3, "b"}}, {{0, 3.2, "a b"}}},
        {"a cue inside the previous one", {{0, 4, "a"}, {1, 2, "b"}}, {{0, 4.2, "a b"}}},
        {"an overlap that would pass 25 s is dropped", {{0, 20, "a"}, {19, 26, "b"}, {26.5, 27, "c"}},
         {{0, 20.2, "a"}, {26.3, 27.2, "c"}}},
        {"a span of exactly 0.5 s is dropped", {{5, 5.1, "x"}}, {}},
        {"a span just over 0.5 s stays", {{5, 5.2, "x"}}, {{4.8, 5.4, "x"}}},
        {"the end stops at the audio's end", {{9, 9.95, "z"}}, {{8.8, 10, "z"}}, 10},
        {"a cue after the audio's end is dropped", {{12, 14, "z"}}, {}, 10},
        {"no cues", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSpans(Subtitles::group(c.cues, 25, 1, 0.2, c.audioDuration), c.spans);
    }
}

TEST(CueGroupingTests, RecentCuesAreThoseOfTheLastGroupOnly) {
    // The repeat check looks at the cues of the current group, so the same text a group later
    // is kept even when it overlaps the current group's end.
    const Spans cues{{0, 2, "a"}, {3.5, 5, "b"}, {3.6, 5.2, "b"}, {4.0, 6.0, "a"}};
    expectSpans(Subtitles::group(cues, 25, 1, 0.2, 30), {{0, 2.2, "a"}, {3.3, 6.2, "b a"}});
}

}  // namespace
}  // namespace FineTuneData
