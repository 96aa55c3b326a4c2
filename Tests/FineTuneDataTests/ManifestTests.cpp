/*
 * Checks the JSON Lines manifest of clip records. Manifest::write must put one compact object per
 * record with sorted keys, and Manifest::read must accept many line-break styles and fail the
 * whole read on the first bad line. One helper builds a record with only the four required fields,
 * the other fills all ten. Tests write through Manifest::write, or raw bytes through writeBytes,
 * into a TemporaryFolder, then compare the file bytes or the records read back.
 */
#include "FineTuneData/Manifest.hpp"

#include "AudioTestFixtures.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using FineTuneData::ClipRecord;
namespace Manifest = FineTuneData::Manifest;
using AudioTestFixtures::TemporaryFolder;
using AudioTestFixtures::writeBytes;

namespace {

// Every optional field is nullopt, so the writer must leave those keys out; the expected output
// below has only the four required keys for such a record.
ClipRecord minimalRecord(std::string id, std::string path, std::string text, double duration) {
    return ClipRecord{std::move(id), std::move(path), std::move(text), duration,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Fills every optional field, including a single false, which must still be written rather than
// dropped, and a recording name holding a slash and a space.
ClipRecord fullRecord() {
    return ClipRecord{"rec-00001", "clips/train/00001.wav", "Привет, мир", 2.5, false, true,
                      "Встреча/запись 1.m4a", "client", "1234-abcd", true};
}

}  // namespace

TEST(Manifest, WritesCompactSortedLinesWithUnescapedSlashes) {
    TemporaryFolder folder;
    const auto file = folder / "a/b/train.jsonl";  // the folders don't exist yet
    // The integer duration 3 is expected back as 3.0, so durations are written as floating numbers
    // even when whole.
    Manifest::write({fullRecord(), minimalRecord("x", "pack/general/1.wav", "", 3)}, file);

    // Expected output has keys in alphabetical order, no spaces, "/" not escaped, Cyrillic written
    // as raw UTF-8, and a "\n" after every line including the last.
    EXPECT_EQ(Platform::Files::read(file),
              "{\"audio_filepath\":\"clips/train/00001.wav\",\"checked\":true,\"duration\":2.5,\"id\":\"rec-00001\","
              "\"kind\":\"client\",\"mask_digits\":true,\"mask_edges\":false,\"recording\":\"Встреча/запись 1.m4a\","
              "\"source\":\"1234-abcd\",\"text\":\"Привет, мир\"}\n"
              "{\"audio_filepath\":\"pack/general/1.wav\",\"duration\":3.0,\"id\":\"x\",\"text\":\"\"}\n");
}

TEST(Manifest, EmptyListWritesEmptyFileAndReadsBackEmpty) {
    TemporaryFolder folder;
    Manifest::write({}, folder / "empty.jsonl");
    // An empty list gives a zero-byte file, not a lone newline.
    EXPECT_EQ(Platform::Files::read(folder / "empty.jsonl"), "");
    EXPECT_TRUE(Manifest::read(folder / "empty.jsonl").empty());
}

TEST(Manifest, RoundTripKeepsRecordsAndOrderIncludingLineSeparatorsInText) {
    TemporaryFolder folder;
    // Record b holds U+2028, U+2029 and U+0085, which read treats as line breaks (next test), so
    // write must escape them or the round trip would split the record. 0.1 + 0.2 and 1e-7 check
    // that doubles survive exactly.
    const std::vector<ClipRecord> records = {
        fullRecord(),
        minimalRecord("b", "/abs/path.wav", "строка\u2028вторая\u2029третья\u0085четвёртая", 0.1 + 0.2),
        minimalRecord("c", "c.wav", "tab\tquote\"back\\slash\nnewline", 1e-7),
    };
    Manifest::write(records, folder / "m.jsonl");
    const std::string bytes = Platform::Files::read(folder / "m.jsonl");
    // The escaped form must be present and the raw U+2028 bytes absent.
    EXPECT_NE(bytes.find("\\u2028"), std::string::npos);
    EXPECT_EQ(bytes.find("\u2028"), std::string::npos);
    // Whole-vector equality proves order and every field, optional ones included, survive the
    // round trip.
    EXPECT_EQ(Manifest::read(folder / "m.jsonl"), records);
}

TEST(Manifest, LineEndsBlankLinesAndMissingFinalBreakReadTheSame) {
    const std::string a = R"({"id":"a","audio_filepath":"a.wav","text":"один","duration":1})";
    // An explicit null for an optional key reads the same as the key being absent.
    const std::string b = R"({"id":"b","audio_filepath":"b.wav","text":"два","duration":2.5,"kind":null})";
    const std::vector<ClipRecord> expected = {minimalRecord("a", "a.wav", "один", 1),
                                              minimalRecord("b", "b.wav", "два", 2.5)};
    struct Case {
        const char* name;
        std::string text;
    };
    // Every case must give the same two records: blank lines are skipped, and CR, CRLF, VT, FF,
    // NEL, LS and PS each end a line.
    const Case cases[] = {
        {"line feeds", a + "\n" + b + "\n"},
        {"no final break", a + "\n" + b},
        {"carriage return line feed", a + "\r\n" + b + "\r\n"},
        {"blank lines", "\n\n" + a + "\n\r\n\n" + b + "\n\n"},
        {"lone carriage returns", a + "\r" + b + "\r"},
        {"vertical tab and form feed", a + "\v" + b + "\f"},
        {"next line", a + "\u0085" + b},
        {"line and paragraph separators", a + "\u2028" + b + "\u2029"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "m.jsonl", c.text);
        EXPECT_EQ(Manifest::read(folder / "m.jsonl"), expected);
    }
}

TEST(Manifest, UnknownKeysAreIgnoredAndLostOnTheNextWrite) {
    TemporaryFolder folder;
    // The unknown "speaker" key is accepted without error.
    writeBytes(folder / "m.jsonl", R"({"id":"a","audio_filepath":"a.wav","text":"t","duration":1,"speaker":"x"})");
    const auto records = Manifest::read(folder / "m.jsonl");
    ASSERT_EQ(records.size(), 1u);
    // Rewriting keeps only known fields, so "speaker" disappears and duration 1 comes back as 1.0.
    Manifest::write(records, folder / "m.jsonl");
    EXPECT_EQ(Platform::Files::read(folder / "m.jsonl"),
              "{\"audio_filepath\":\"a.wav\",\"duration\":1.0,\"id\":\"a\",\"text\":\"t\"}\n");
}

TEST(Manifest, FirstBadLineFailsTheWholeRead) {
    const std::string good = R"({"id":"a","audio_filepath":"a.wav","text":"t","duration":1})";
    struct Case {
        const char* name;
        std::string badLine;
    };
    const Case cases[] = {
        {"duration missing", R"({"id":"b","audio_filepath":"b.wav","text":"t"})"},
        {"duration as a string", R"({"id":"b","audio_filepath":"b.wav","text":"t","duration":"1.5"})"},
        {"id as a number", R"({"id":7,"audio_filepath":"b.wav","text":"t","duration":1})"},
        {"optional of the wrong type", R"({"id":"b","audio_filepath":"b.wav","text":"t","duration":1,"checked":"yes"})"},
        {"not an object", R"(["b","b.wav","t",1])"},
        {"malformed JSON", R"({"id":"b",)"},
        {"spaces only", "   "},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad line sits between two good ones, so a reader that skipped bad lines or returned
        // what it had so far would still yield records; the whole read must throw instead. A
        // spaces-only line counts as bad, not blank.
        writeBytes(folder / "m.jsonl", good + "\n" + c.badLine + "\n" + good + "\n");
        EXPECT_THROW(Manifest::read(folder / "m.jsonl"), Platform::JsonError);
    }
}

TEST(Manifest, UnreadableOrNonUtf8FilesFailWithFileError) {
    TemporaryFolder folder;
    EXPECT_THROW(Manifest::read(folder / "missing.jsonl"), Platform::FileError);
    // The lone byte 0xE9 is not valid UTF-8, which fails as FileError rather than JsonError.
    writeBytes(folder / "latin1.jsonl", "{\"id\":\"a\",\"audio_filepath\":\"a.wav\",\"text\":\"caf\xE9\",\"duration\":1}\n");
    EXPECT_THROW(Manifest::read(folder / "latin1.jsonl"), Platform::FileError);
}

TEST(Manifest, NonFiniteDurationFailsBeforeAnythingIsWritten) {
    TemporaryFolder folder;
    Manifest::write({fullRecord()}, folder / "m.jsonl");
    auto bad = fullRecord();
    // A NaN duration cannot be written as JSON.
    bad.duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(Manifest::write({fullRecord(), bad}, folder / "m.jsonl"), Platform::JsonError);
    // The earlier file is intact after the failed write, so every record is checked before the
    // file is replaced.
    EXPECT_EQ(Manifest::read(folder / "m.jsonl"), std::vector<ClipRecord>{fullRecord()});
}

TEST(Manifest, HoursSumsDurations) {
    EXPECT_EQ(FineTuneData::hours({}), 0.0);
    // 1800 + 5400 = 7200 seconds, which is 2.0 hours; an empty list gives 0.
    EXPECT_EQ(FineTuneData::hours({minimalRecord("a", "a.wav", "", 1800), minimalRecord("b", "b.wav", "", 5400)}), 2.0);
}
