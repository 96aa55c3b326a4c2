/*
 * Checks the training record built from fine-tune settings, the base checkpoint's path, the clip
 * count and extra entries, and checks its text form. The first test pins the whole text for
 * default settings: keys sorted, two-space indentation, slashes escaped as \/, and a closing
 * newline. The second shows that settings values come through as set and that an extra entry such
 * as tool replaces the record's own. It also shows that the text parses back to the same JSON,
 * nested entries included.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "QuillmarkCore/TrainingRecord.hpp"

namespace Record = QuillmarkCore::TrainingRecord;

namespace {

// The keys of the text in the order they appear.
std::vector<std::string> keysInOrder(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    // Only lines opening with two spaces and a quote count, which are the top-level keys of the
    // printed object. The key is the text between that quote and the next one.
    while (std::getline(lines, line)) {
        if (line.starts_with("  \"")) {
            keys.push_back(line.substr(3, line.find('"', 3) - 3));
        }
    }
    return keys;
}

}  // namespace

TEST(TrainingRecord, KeysSortedSlashesEscapedRecordMergedIn) {
    QuillmarkCore::FineTuneSettings settings;
    const auto text =
        Record::text(Record::make(settings, "/data/base checkpoint", 12, {{"manifest", "/runs/1/data/train.jsonl"}}));
    EXPECT_EQ(keysInOrder(text),
              (std::vector<std::string>{"accumulate", "batch", "clips", "decoder_only", "dropout", "epochs", "lr",
                                        "manifest", "max_steps", "max_tokens", "rank", "seed", "source", "tool"}));
    EXPECT_EQ(text,
              "{\n"
              "  \"accumulate\": 4,\n"
              "  \"batch\": 4,\n"
              "  \"clips\": 12,\n"
              "  \"decoder_only\": false,\n"
              "  \"dropout\": 0.05,\n"
              "  \"epochs\": 2.0,\n"
              "  \"lr\": 0.0001,\n"
              "  \"manifest\": \"\\/runs\\/1\\/data\\/train.jsonl\",\n"
              "  \"max_steps\": null,\n"
              "  \"max_tokens\": 256,\n"
              "  \"rank\": 32,\n"
              "  \"seed\": 0,\n"
              "  \"source\": \"\\/data\\/base checkpoint\",\n"
              "  \"tool\": \"quillmark\"\n"
              "}\n");
    // Parsing undoes the \/ escapes, so the stored path comes back unchanged.
    EXPECT_EQ(nlohmann::json::parse(text).at("source"), "/data/base checkpoint");
}

TEST(TrainingRecord, SettingsAndRecordEntriesAsGiven) {
    QuillmarkCore::FineTuneSettings settings;
    settings.maxSteps = 50;
    settings.decoderOnly = true;
    settings.learningRate = 3e-5F;
    // The largest 64-bit unsigned value checks that the seed is kept whole, neither turned
    // negative nor rounded.
    settings.seed = 18446744073709551615ULL;
    const auto record =
        Record::make(settings, "base", 0, {{"tool", "other"}, {"note", {{"a/b", nlohmann::json::array({1, 2})}}}});
    EXPECT_EQ(record.at("max_steps"), 50);
    EXPECT_EQ(record.at("decoder_only"), true);
    EXPECT_EQ(record.at("tool"), "other");
    EXPECT_EQ(record.at("seed").get<std::uint64_t>(), 18446744073709551615ULL);
    const auto text = Record::text(record);
    // The float 3e-5 is printed with a two-digit exponent.
    EXPECT_NE(text.find("\"lr\": 3e-05"), std::string::npos) << text;
    EXPECT_NE(text.find("\"a\\/b\": ["), std::string::npos) << text;
    // Comparing the parsed text with the record covers every entry at once, including the nested
    // key with its escaped slash.
    EXPECT_EQ(nlohmann::json::parse(text), record);
}
