// Reading .srt and .vtt files into cues: times, the blank-line rules, sorting, and the clean-up of
// files from other tools (repeated speaker labels, rolled-up captions).
#include <FineTuneData/Subtitles.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace FineTuneData {
namespace {

// Appends the terminator after every piece, the last one included, so lines({"a", "b"}) gives
// "a\nb\n"; passing "\r\n" or "\r" lets one cue list test each kind of line ending.
std::string lines(const std::vector<std::string>& pieces, const std::string& end = "\n") {
    std::string out;
    for (const auto& piece : pieces) {
        out += piece + end;
    }
    return out;
}

// One parsing case: the name shown by SCOPED_TRACE, the whole file as a single string, and the
// cues expected when the file is parsed with the second argument false.
struct Case {
    const char* name;
    std::string file;
    std::vector<TimedText> cues;
};

// Runs every case through both parse modes, but only the mode without clean-up has an exact
// expected list.
TEST(SubtitleParsingTests, CuesOfFiles) {
    // Kept as a char array so that the embedded null bytes survive; the cases table builds the
    // string with sizeof minus one, which drops only the array's own terminator.
    static const char junk[] = "\0\xff\xfe-->\x01\n\x80\x80 --> \xc3\n\0";
    // The expected lists fix the rules. Each time needs two or three colon-separated pieces and an
    // end after its start, or the cue is dropped. A leading plus, an exponent and a trailing dot
    // are read, so "+0:1e0" gives 1 s, while nan, inf, hex and an overflowing exponent are not. A
    // whitespace-only line ends a cue only when a timing line or a number that fits 64 bits,
    // signed or not, follows it; otherwise the next text joins the cue after a space. Cues holding
    // only markup are dropped.
    const Case cases[] = {
        {"srt with tags",
         lines({"1", "00:00:01,000 --> 00:00:02,500", "<i>Hello</i> there", "", "2", "00:00:03,000 --> 00:00:04,000",
                "Again"}),
         {{1.0, 2.5, "Hello there"}, {3.0, 4.0, "Again"}}},
        {"carriage returns and line feeds",
         lines({"1", "00:00:01,000 --> 00:00:02,500", "<i>Hello</i> there", "", "2", "00:00:03,000 --> 00:00:04,000",
                "Again"},
               "\r\n"),
         {{1.0, 2.5, "Hello there"}, {3.0, 4.0, "Again"}}},
        {"lone carriage returns", lines({"00:00:01,000 --> 00:00:02,000", "a", "", "00:00:03,000 --> 00:00:04,000", "b"}, "\r"),
         {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
        {"vtt header and cue settings", lines({"WEBVTT", "", "00:01.000 --> 00:04.000 align:start position:10%", "Hi"}),
         {{1.0, 4.0, "Hi"}}},
        {"byte order mark before a timing line", "\xEF\xBB\xBF" + lines({"00:00:01,000 --> 00:00:02,000", "Привет"}),
         {{1.0, 2.0, "Привет"}}},
        {"hours, minutes and fractions", lines({"1:00:00 --> 1:00:02.25", "a", "", "01:02.5 --> 00:01:03,000", "b"}),
         {{62.5, 63.0, "b"}, {3600.0, 3602.25, "a"}}},
        {"one piece per time", lines({"1 --> 2", "a"}), {}},
        {"semicolon before the milliseconds", lines({"00:00:01;000 --> 00:00:02,000", "a"}), {}},
        {"end equal to start", lines({"00:00:01,000 --> 00:00:01,000", "a"}), {}},
        {"end before start", lines({"00:00:02,000 --> 00:00:01,000", "a"}), {}},
        {"four pieces", lines({"00:00:00:01 --> 00:00:00:02", "a"}), {}},
        {"missing end", lines({"00:00:01,000 -->", "a"}), {}},
        {"words that parse as numbers elsewhere", lines({"nan:00 --> 00:02", "a", "", "00:01 --> inf:00", "b", "",
                                                           "0x1:00 --> 00:02", "c", "", "00:01 --> 1e999:00", "d"}),
         {}},
        {"negative start", lines({"00:-01 --> 00:02", "a", "", "-0:01 --> 00:02", "b"}), {{1.0, 2.0, "b"}}},
        {"signs and exponents", lines({"+0:1e0 --> 0:2.", "a"}), {{1.0, 2.0, "a"}}},
        {"style block only", lines({"00:01 --> 00:02", "{\\an8}", "", "00:03 --> 00:04", "<b></b>"}), {}},
        {"no timing line", lines({"just", "text"}), {}},
        {"empty file", "", {}},
        {"space line then text keeps the cue open",
         lines({"00:01 --> 00:02", "a", "   ", "b", "", "00:03 --> 00:04", "c"}), {{1.0, 2.0, "a b"}, {3.0, 4.0, "c"}}},
        {"space line then a number ends the cue",
         lines({"00:01 --> 00:02", "a", " \t ", "12", "00:03 --> 00:04", "c"}), {{1.0, 2.0, "a"}, {3.0, 4.0, "c"}}},
        {"space line then a signed number ends the cue",
         lines({"00:01 --> 00:02", "a", "  ", "+3", "00:03 --> 00:04", "c"}), {{1.0, 2.0, "a"}, {3.0, 4.0, "c"}}},
        {"space line then a number beyond 64 bits keeps the cue open",
         lines({"00:01 --> 00:02", "a", "  ", "99999999999999999999", "", "00:03 --> 00:04", "c"}),
         {{1.0, 2.0, "a 99999999999999999999"}, {3.0, 4.0, "c"}}},
        {"space line then a timing line ends the cue",
         lines({"00:01 --> 00:02", "a", "  ", "00:03 --> 00:04", "c"}), {{1.0, 2.0, "a"}, {3.0, 4.0, "c"}}},
        {"space line at the end of the file", "00:01 --> 00:02\na\n  ", {{1.0, 2.0, "a"}}},
        {"timing line right after text starts a new cue",
         lines({"00:01 --> 00:02", "a", "00:03 --> 00:04", "b"}), {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
        {"cue number and timing line right after text",
         lines({"1", "00:00:01,000 --> 00:00:02,000", "a", "2", "00:00:03,000 --> 00:00:04,000", "b"}),
         {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
        {"downloaded captions with settings and no blank lines",
         lines({"WEBVTT", "", "00:00:01.000 --> 00:00:02.000 align:start position:0%", "a",
                "00:00:02.000 --> 00:00:03.500 align:start position:0%", "b"}),
         {{1.0, 2.0, "a"}, {2.0, 3.5, "b"}}},
        {"an arrow in text is no timing line", lines({"00:01 --> 00:02", "a --> b", "x --> 00:03"}),
         {{1.0, 2.0, "a --> b x --> 00:03"}}},
        {"tab after the end time", lines({"00:01.000 --> 00:02.000\talign:start", "a", "", "00:03 -->\t00:04\t", "b"}),
         {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
        {"out of order with equal starts",
         lines({"00:05 --> 00:06", "late", "", "00:01 --> 00:02", "first", "", "00:01 --> 00:03", "second"}),
         {{1.0, 2.0, "first"}, {1.0, 3.0, "second"}, {5.0, 6.0, "late"}}},
        {"binary junk", std::string(junk, sizeof junk - 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With false no clean-up runs, so the result must match the table exactly, order included.
        // Cues come sorted by start, so "01:02.5" (1 × 60 + 2.5 = 62.5 s) comes before "1:00:00"
        // (3600 s) although it is later in the file.
        EXPECT_EQ(Subtitles::parse(c.file, false), c.cues);
        // The clean-up for other tools may rewrite or drop texts, so these cues are held only to
        // the time rules: finite times, a start of zero or more, and an end after the start.
        for (const TimedText& cue : Subtitles::parse(c.file, true)) {
            EXPECT_TRUE(std::isfinite(cue.start) && std::isfinite(cue.end) && cue.start >= 0 && cue.end > cue.start);
        }
    }
}

// Four cues in which Anna and Boris are each labelled twice; with true the "Name: " prefixes are
// cut, and with false the texts stay as written.
TEST(SubtitleParsingTests, RepeatedSpeakerLabelsAreRemovedOnlyFromOtherTools) {
    const std::string dialogue = lines({"00:01 --> 00:02", "Anna: hello", "", "00:03 --> 00:04", "Boris: yes", "",
                                        "00:05 --> 00:06", "Anna: fine", "", "00:07 --> 00:08", "Boris: good"});
    EXPECT_EQ(Subtitles::parse(dialogue, true),
              (std::vector<TimedText>{{1, 2, "hello"}, {3, 4, "yes"}, {5, 6, "fine"}, {7, 8, "good"}}));
    EXPECT_EQ(Subtitles::parse(dialogue, false),
              (std::vector<TimedText>{{1, 2, "Anna: hello"}, {3, 4, "Boris: yes"}, {5, 6, "Anna: fine"}, {7, 8, "Boris: good"}}));

    // Two labelled lines of one speaker cover fewer than three lines: nothing is removed.
    const std::string twoLines = lines({"00:01 --> 00:02", "Anna: hello", "", "00:03 --> 00:04", "Anna: fine"});
    // Only two labelled lines exist here, both of them Anna's, so even with true the labels stay.
    EXPECT_EQ(Subtitles::parse(twoLines, true), (std::vector<TimedText>{{1, 2, "Anna: hello"}, {3, 4, "Anna: fine"}}));

    // A header line of a repeated speaker is dropped, and a cue left without text is no cue; the
    // header line of a speaker that does not repeat stays as text.
    const std::string headers = lines({"00:01 --> 00:02", "Anna 00:01", "hello", "", "00:03 --> 00:04", "Anna 00:03", "",
                                       "00:05 --> 00:06", "Anna: fine", "", "00:07 --> 00:08", "Boris 00:07"});
    // Anna's header lines are dropped because she repeats. The cue at 3–4 held only her header, so
    // it vanishes and three of the four cues remain, while Boris, seen once, keeps his header as
    // text.
    EXPECT_EQ(Subtitles::parse(headers, true),
              (std::vector<TimedText>{{1, 2, "hello"}, {5, 6, "fine"}, {7, 8, "Boris 00:07"}}));
}

// Each cue after the first repeats the previous cue's last line and adds one new line, the shape
// of rolled-up captions; with true only the new line is kept, and with false the lines are joined
// by a space.
TEST(SubtitleParsingTests, RolledUpCaptionsAreUndoneOnlyFromOtherTools) {
    const std::string rolling = lines({"00:01 --> 00:02", "one", "", "00:02 --> 00:03", "one", "two", "",
                                       "00:03 --> 00:04", "two", "three", "", "00:04 --> 00:05", "three", "four"});
    // Here three multi-line cues follow another cue, which is enough for the file to be treated as
    // rolling.
    EXPECT_EQ(Subtitles::parse(rolling, true),
              (std::vector<TimedText>{{1, 2, "one"}, {2, 3, "two"}, {3, 4, "three"}, {4, 5, "four"}}));
    EXPECT_EQ(Subtitles::parse(rolling, false),
              (std::vector<TimedText>{{1, 2, "one"}, {2, 3, "one two"}, {3, 4, "two three"}, {4, 5, "three four"}}));

    // Only two multi-line cues follow another cue: too few to call the file rolling.
    const std::string short_ = lines({"00:01 --> 00:02", "one", "", "00:02 --> 00:03", "one", "two", "",
                                      "00:03 --> 00:04", "two", "three"});
    // The same shape with one cue fewer: the texts come back joined, just as the parse without
    // clean-up gives them.
    EXPECT_EQ(Subtitles::parse(short_, true),
              (std::vector<TimedText>{{1, 2, "one"}, {2, 3, "one two"}, {3, 4, "two three"}}));
}

}  // namespace
}  // namespace FineTuneData
