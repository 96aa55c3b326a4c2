// Hostile subtitle and transcript input: very long lines of characters that open a tag, a note or a
// style block without closing it, long labels and headers, huge grapheme clusters and junk bytes.
// Each must give a result (never an exception or a hang) whose times later code can trust.
#include <FineTuneData/Subtitles.hpp>
#include <FineTuneData/TimeCarry.hpp>
#include <FineTuneData/TranscriptAligner.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace FineTuneData {
namespace {

// Reserves the final size first so long inputs are built in one allocation.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(SubtitleHostileInputTests, LongPathologicalLinesFinishAndGiveTrustworthyCues) {
    constexpr std::size_t size = 50'000;
    struct Case {
        const char* name;
        std::string body;
    };
    // The junk-bytes piece passes its length of 5, so the NUL byte inside is kept rather than
    // ending the string.
    const Case cases[] = {
        {"tag openers", repeated("<", size)},
        {"style openers", repeated("{", size)},
        {"bracket openers", repeated("[", size)},
        {"parenthesis openers", repeated("(", size)},
        {"a parenthesis before a long word", "(" + repeated("a", size)},
        {"parenthesised word pairs", repeated("(a b", size / 4)},
        {"entities", repeated("&lt;", size / 4)},
        {"chevrons", repeated(">", size)},
        {"a long label", repeated("я", size) + ": да"},
        {"a long header", "Анна" + repeated(" ", size) + "x 01:15"},
        {"label colons", repeated("a: ", size / 3)},
        {"one huge grapheme", "а" + repeated("\u0301", size / 2)},
        {"arrows", repeated("-->", size / 3)},
        {"junk bytes", repeated(std::string_view("\xff\0\xc3\x80\x01", 5), size / 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The known last cue uses the short minutes:seconds form and must come through intact,
        // which shows parsing recovers after the pathological body.
        const std::string file = "00:00:01,000 --> 00:00:04,000\n" + c.body + "\n\n00:05 --> 00:06\nконец\n";
        for (const bool fromOtherTool : {false, true}) {
            const auto cues = Subtitles::parse(file, fromOtherTool);
            ASSERT_FALSE(cues.empty());
            EXPECT_EQ(cues.back(), TimedText(5, 6, "конец"));
            for (const TimedText& cue : cues) {
                // Every cue must have finite, non-negative times and a positive length, whatever
                // the body held.
                EXPECT_TRUE(std::isfinite(cue.start) && std::isfinite(cue.end) && cue.start >= 0 && cue.end > cue.start);
            }
            const std::string transcript = Subtitles::cleanTranscript(c.body, fromOtherTool);
            EXPECT_EQ(transcript.find('\n'), std::string::npos);
            // Carrying times is optional; when it gives a result, the kept words can never exceed
            // the total.
            const auto carried = TimeCarry::cues(transcript, cues, 25, 0.5, 6.0);
            if (carried) {
                EXPECT_LE(carried->keptWords, carried->totalWords);
            }
        }
    }
}

TEST(SubtitleHostileInputTests, MultiMegabyteLinesOfEntitiesAreCleanedInOnePass) {
    // Each entity replaced in place used to move the rest of the line: 36 s for 2 MB of "&amp;".
    constexpr std::size_t count = 400'000;
    struct Case {
        const char* name;
        std::string line;
        std::string cleaned;
    };
    const Case cases[] = {
        {"ampersands", repeated("&amp;", count), repeated("&", count)},
        {"encoded chevrons become spaces", "a" + repeated("&gt;", count) + "b", "a b"},
        {"spaces around words", repeated("&nbsp;x", count), "x" + repeated(" x", count - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const std::string cleaned = Subtitles::clean(c.line, true);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        // Prints the time without asserting it, so a slow run shows up in the log without failing
        // the test.
        std::printf("[ timing   ] %s: %.1f MB cleaned in %.3f s\n", c.name, static_cast<double>(c.line.size()) / 1e6,
                    elapsed.count());
        EXPECT_EQ(cleaned, c.cleaned);
    }
}

TEST(SubtitleHostileInputTests, ManyCuesAndLines) {
    std::string file;
    for (int i = 0; i < 20000; ++i) {
        // Fields are not zero-padded, and the minutes wrap each hour, so cue times repeat; parse
        // must still keep all 20000 cues.
        file += std::to_string(i + 1) + "\n00:" + std::to_string(i / 60 % 60) + ":" + std::to_string(i % 60) +
                ",000 --> 00:" + std::to_string(i / 60 % 60) + ":" + std::to_string(i % 60) + ",900\n";
        file += (i % 2 ? "Анна: " : "Борис: ") + std::string("слово ") + std::to_string(i) + "\n\n";
    }
    const auto cues = Subtitles::parse(file, true);
    ASSERT_EQ(cues.size(), 20000u);
    // With true, the two alternating labels count as repeated speakers and are removed, so the
    // first text is bare.
    EXPECT_EQ(cues.front().text, "слово 0");
    const auto spans = Subtitles::group(cues, 25, 1, 0.2, 4000);
    EXPECT_FALSE(spans.empty());
}

}  // namespace
}  // namespace FineTuneData
