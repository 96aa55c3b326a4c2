/*
 * Tests ManifestRow::read on JSON Lines manifests: each non-blank line is an object with
 * audio_filepath and text and optional mask_edges and mask_digits flags, unknown keys are ignored,
 * and any bad line fails the whole read with Platform::JsonError. File errors and building a row
 * from a FineTuneData::ClipRecord are covered too.
 */
#include "QuillmarkCore/ManifestRow.hpp"

#include "FineTuneData/Manifest.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "TestFolder.hpp"

#include <gtest/gtest.h>

using QuillmarkCore::ManifestRow;

namespace {

// Writes the text as train.jsonl in a fresh TestFolder and reads it back.
std::vector<ManifestRow> readText(const std::string& text) {
    TestFolder folder;
    return ManifestRow::read(folder.write("train.jsonl", text));
}

TEST(ManifestRow, ReadsRowsInOrderSkippingBlankLinesAndUnknownKeys) {
    const std::string text =
        "{\"id\":\"a\",\"audio_filepath\":\"clips/a.wav\",\"text\":\"один\",\"duration\":1.5}\n"
        "\n"
        "{\"audio_filepath\":\"b.wav\",\"text\":\"два 2\",\"mask_edges\":true,\"mask_digits\":true}\n"
        "{\"audio_filepath\":\"c.wav\",\"text\":\"\",\"mask_edges\":null}";
    // Fields run path, text, mask_edges, mask_digits; flags default to false, which a null
    // mask_edges also gives.
    const std::vector<ManifestRow> expected = {
        {"clips/a.wav", "один"},
        {"b.wav", "два 2", true, true},
        {"c.wav", ""},
    };
    EXPECT_EQ(readText(text), expected);
}

TEST(ManifestRow, EmptyFileGivesNoRows) {
    EXPECT_TRUE(readText("").empty());
    EXPECT_TRUE(readText("\n\n").empty());
}

TEST(ManifestRow, BadLinesFailTheWholeRead) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case has one line with a missing key, a wrong type or broken JSON; one bad line is
    // enough to fail.
    const Case cases[] = {
        {"missing text", "{\"audio_filepath\":\"a.wav\"}\n"},
        {"path not a string", "{\"audio_filepath\":3,\"text\":\"x\"}\n"},
        {"mask flag as text", "{\"audio_filepath\":\"a.wav\",\"text\":\"x\",\"mask_edges\":\"yes\"}\n"},
        {"not an object", "[1,2]\n"},
        {"malformed after a good row", "{\"audio_filepath\":\"a.wav\",\"text\":\"x\"}\n{\"audio_filepath\":\n"},
        // A carriage return before the line feed keeps both lines in one piece.
        {"CRLF lines", "{\"audio_filepath\":\"a.wav\",\"text\":\"x\"}\r\n{\"audio_filepath\":\"b.wav\",\"text\":\"y\"}\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(readText(c.text), Platform::JsonError);
    }
}

// A lone line ending in "\r\n" reads, unlike the two-line CRLF case above.
TEST(ManifestRow, SingleCRLFLineReads) {
    EXPECT_EQ(readText("{\"audio_filepath\":\"a.wav\",\"text\":\"x\"}\r\n"),
              std::vector<ManifestRow>{ManifestRow("a.wav", "x")});
}

TEST(ManifestRow, FileErrors) {
    TestFolder folder;
    EXPECT_THROW(ManifestRow::read(folder / "absent.jsonl"), Platform::FileError);
    // A path byte the reader can't take as text fails as a FileError, not a JsonError.
    EXPECT_THROW(ManifestRow::read(folder.write("bad.jsonl", "{\"audio_filepath\":\"\xff\",\"text\":\"x\"}\n")),
                 Platform::FileError);
}

TEST(ManifestRow, FromClipRecord) {
    FineTuneData::ClipRecord record;
    record.audioFilepath = "a.wav";
    record.text = "текст";
    record.maskDigits = true;
    // Flags left unset in the record come through as false.
    EXPECT_EQ(ManifestRow(record), ManifestRow("a.wav", "текст", false, true));
}

}  // namespace
