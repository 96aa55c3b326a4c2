// Speaker labels and their keys, the thresholds at which repeated labels are removed, header lines
// and rolled-up captions.
#include <FineTuneData/SubtitleLabels.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace FineTuneData {
namespace {

TEST(SubtitleLabelsTests, LabelCandidates) {
    struct Case {
        const char* name;
        const char* line;
        // No value means the line has no speaker label.
        std::optional<Subtitles::LabelCandidate> candidate;
    };
    using Candidate = Subtitles::LabelCandidate;
    // Rules from the cases: a leading hyphen or dash is stripped, and so are chevrons after it.
    // Chevrons before a hyphen leave the hyphen in the label. A colon inside a time is not a label
    // colon. Six words pass but eight fail, and notes and bars are not counted as words. The limit
    // counts characters, not bytes: 61 ASCII characters fail while 60 Cyrillic ones, 120 bytes,
    // pass.
    const Case cases[] = {
        {"name and text", "Анна: привет", Candidate{"Анна", " привет"}},
        {"hyphen prefix", "- Anna: word", Candidate{"Anna", " word"}},
        {"em dash prefix", "— Анна:  да", Candidate{"Анна", "  да"}},
        {"en dash prefix", "– Анна: да", Candidate{"Анна", " да"}},
        {"hyphen, space and chevrons lose both prefixes", "- >>  Anna: hi", Candidate{"Anna", " hi"}},
        {"chevrons then hyphen keep the hyphen", ">> - Anna: hi", Candidate{"- Anna", " hi"}},
        {"colon at the end", "Анна:", Candidate{"Анна", ""}},
        {"colon inside a time is no label colon", "Time: 10:30", Candidate{"Time", " 10:30"}},
        {"a time alone has no label", "10:30", std::nullopt},
        {"no colon", "просто текст", std::nullopt},
        {"empty label", ": текст", std::nullopt},
        {"eight words", "This is a long sentence with eight words: and more", std::nullopt},
        {"six words", "one two three four five six: yes", Candidate{"one two three four five six", " yes"}},
        {"notes and bars do not count", "Anna (off screen) | Boris [loud] - Carl: hi",
         Candidate{"Anna (off screen) | Boris [loud] - Carl", " hi"}},
        {"sixty-one characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: x", std::nullopt},
        {"sixty characters of Cyrillic", "яяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяя: x",
         Candidate{"яяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяяя", " x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto candidate = Subtitles::labelCandidate(c.line);
        ASSERT_EQ(candidate.has_value(), c.candidate.has_value());
        if (candidate) {
            EXPECT_EQ(candidate->label, c.candidate->label);
            // The rest keeps its leading spaces exactly.
            EXPECT_EQ(candidate->rest, c.candidate->rest);
        }
    }
}

TEST(SubtitleLabelsTests, SpeakerKeysIgnoreNotesTimesAndSpacing) {
    // Notes in either bracket, a trailing time and extra spacing all reduce to the same key.
    for (const char* label : {"Анна", "Анна (за кадром)", "Анна 01:15", "Анна  [смеётся]", "Анна (1:02:03)"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Subtitles::speaker(label), "Анна");
    }
    EXPECT_EQ(Subtitles::speaker("Anna [x] | Boris"), "Anna | Boris");
    // A label of notes only is its own key.
    EXPECT_EQ(Subtitles::speaker("(за кадром)"), "(за кадром)");
}

TEST(SubtitleLabelsTests, HeaderLines) {
    struct Case {
        const char* line;
        bool header;
    };
    // A header is a name, then a space, then a time with one- or two-digit minutes, optionally in
    // parentheses, with nothing after it. A name one character longer than the accepted long one
    // is rejected.
    const Case cases[] = {
        {"Анна 01:15", true},        {"  Анна (1:02:03)\t", true}, {"Anna Petrovna 9:05", true},
        {"Анна: 01:15", false},      {"01:15", false},             {"Анна 123:15", false},
        {"Анна 01:15 да", false},    {"Анна01:15", false},
        {"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 1:15", true},
        {"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 1:15", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Subtitles::isHeaderLine(c.line), c.header);
    }
}

TEST(SubtitleLabelsTests, RepeatedSpeakerThresholds) {
    const auto withPlainLines = [](std::vector<std::string> labelled, int plain) {
        for (int i = 0; i < plain; ++i) {
            labelled.push_back("просто строка");
        }
        labelled.push_back("   ");  // blank lines do not count
        return labelled;
    };
    using Keys = std::set<std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Keys repeated;
    };
    // Cases: two speakers with two lines each are both repeated, while one speaker with two lines
    // is not. Three lines of one speaker count, even mixing a note and a header form. A speaker
    // seen once blocks the set. 10 labelled lines of 30 pass and 9 of 29 fail.
    const Case cases[] = {
        {"two speakers, four lines", {"Anna: hello", "Boris: yes", "Anna: fine", "Boris: good"}, Keys{"Anna", "Boris"}},
        {"one speaker twice", {"Anna: hello", "Anna: fine"}, Keys{}},
        {"three lines of one speaker", {"Anna: a", "Anna (тихо): b", "Anna 00:10"}, Keys{"Anna"}},
        {"a speaker once does not count", {"Anna: a", "Anna: b", "Boris: c"}, Keys{}},
        {"10 of 30 lines", withPlainLines({"A: 1", "A: 2", "A: 3", "A: 4", "A: 5", "B: 6", "B: 7", "B: 8", "B: 9", "B: 10"}, 20),
         Keys{"A", "B"}},
        {"9 of 29 lines", withPlainLines({"A: 1", "A: 2", "A: 3", "A: 4", "A: 5", "B: 6", "B: 7", "B: 8", "B: 9"}, 20),
         Keys{}},
        {"no lines", {}, Keys{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Subtitles::repeatedSpeakers(c.lines), c.repeated);
    }
}

TEST(SubtitleLabelsTests, LabelRemoval) {
    const std::set<std::string> repeated{"Анна"};
    // A repeated speaker's label is cut, and the rest keeps its leading space.
    EXPECT_EQ(Subtitles::removingLabel("- Анна (тихо): да", repeated), " да");
    // A header line of a repeated speaker has nothing left, so the whole line is dropped.
    EXPECT_EQ(Subtitles::removingLabel("Анна 01:15", repeated), std::nullopt);
    // Lines of speakers who are not repeated, and lines with no label, come back unchanged.
    EXPECT_EQ(Subtitles::removingLabel("Борис 01:15", repeated), "Борис 01:15");
    EXPECT_EQ(Subtitles::removingLabel("Борис: да", repeated), "Борис: да");
    EXPECT_EQ(Subtitles::removingLabel("без метки", repeated), "без метки");
}

TEST(SubtitleLabelsTests, RollingNeedsThreePairsAndMostOfThemMatching) {
    using Cues = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        Cues cues;
        bool rolling;
    };
    // A pair matches when the next cue's first line equals the previous cue's last line after
    // cleaning. At least three pairs are needed, and most must match: 3 of 4 passes while 2 of 4
    // fails. Empty cues, and lines that clean to nothing, never match.
    const Case cases[] = {
        {"three of three", Cues{{"one"}, {"one", "two"}, {"two", "three"}, {"three", "four"}}, true},
        {"two pairs only", Cues{{"one"}, {"one", "two"}, {"two", "three"}}, false},
        {"two of four", Cues{{"a"}, {"a", "b"}, {"x", "c"}, {"c", "d"}, {"y", "e"}}, false},
        {"three of four", Cues{{"a"}, {"a", "b"}, {"b", "c"}, {"x", "d"}, {"d", "e"}}, true},
        {"matches compare cleaned lines", Cues{{"<i>a</i>"}, {"a ", "b"}, {"[x] b", "c"}, {"c", "d"}}, true},
        {"empty previous cue", Cues{{}, {"a", "b"}, {}, {"a", "b"}, {}, {"a", "b"}}, false},
        {"empty cleaned lines never match", Cues{{"[x]"}, {"[x]", "b"}, {"[y]"}, {"[y]", "c"}, {"[z]"}, {"[z]", "d"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Subtitles::isRolling(c.cues), c.rolling);
    }
}

}  // namespace
}  // namespace FineTuneData
