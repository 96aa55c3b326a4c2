#include "QuillmarkCore/TrainingData.hpp"

#include "Platform/Json.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "TestFolder.hpp"

#include <gtest/gtest.h>

#include <limits>

using QuillmarkCore::ManifestRow;
using QuillmarkCore::TokenSequence;
using QuillmarkCore::TrainingData;
using QuillmarkCore::TrainingDataError;
using QuillmarkCore::WhisperTokenizer;

namespace {

// A tokenizer without merges: every UTF-8 byte is one token (its byte value as id), so " ab cd"
// is Ġ a b Ġ c d. The special tokens get ids far from Whisper's own, in an order of their own.
std::shared_ptr<const WhisperTokenizer> byteTokenizer(const std::vector<std::string>& specials) {
    nlohmann::json vocab = nlohmann::json::object();
    const auto& characters = WhisperTokenizer::byteCharacters();
    for (int byte = 0; byte < 256; ++byte) {
        vocab[characters[static_cast<std::size_t>(byte)]] = byte;
    }
    nlohmann::json added = nlohmann::json::array();
    int id = 700;
    for (const std::string& token : specials) {
        added.push_back({{"id", id++}, {"content", token}, {"special", true}});
    }
    const std::string json =
        nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
                       {"added_tokens", added}}
            .dump();
    TestFolder folder;
    return std::make_shared<const WhisperTokenizer>(folder.write("tokenizer.json", json));
}

const std::vector<std::string> allSpecials = {"<|notimestamps|>", "<|endoftext|>", "<|transcribe|>", "<|ru|>",
                                              "<|startoftranscript|>"};

class TrainingDataTest : public testing::Test {
protected:
    TrainingData data{byteTokenizer(allSpecials)};
    // The prompt occupies indices 0..3; text index i sits at 4 + i and is predicted at 3 + i.
    static std::vector<std::int64_t> bytes(std::string_view text) {
        return {text.begin(), text.end()};
    }
};

TEST_F(TrainingDataTest, SpecialTokensAreLookedUp) {
    EXPECT_EQ(data.prefix, (std::vector<std::int64_t>{704, 703, 702, 700}));
    EXPECT_EQ(data.end, 701);
}

TEST(TrainingData, MissingSpecialTokenIsReported) {
    for (std::size_t missing = 0; missing < allSpecials.size(); ++missing) {
        SCOPED_TRACE(allSpecials[missing]);
        auto specials = allSpecials;
        specials.erase(specials.begin() + static_cast<std::ptrdiff_t>(missing));
        try {
            TrainingData data(byteTokenizer(specials));
            ADD_FAILURE() << "no error";
        } catch (const TrainingDataError& error) {
            EXPECT_EQ(error.which(), TrainingDataError::Case::missingSpecialToken);
            EXPECT_EQ(error.token(), allSpecials[missing]);
        }
    }
}

TEST_F(TrainingDataTest, SequenceIsPromptSpaceTextEnd) {
    const TokenSequence sequence = data.sequence(ManifestRow("a.wav", "ab cd"), 256);
    std::vector<std::int64_t> expected = data.prefix;
    for (const auto id : bytes(" ab cd")) {
        expected.push_back(static_cast<std::int64_t>(static_cast<unsigned char>(id)));
    }
    expected.push_back(data.end);
    EXPECT_EQ(sequence.tokens, expected);
    EXPECT_TRUE(sequence.masked.empty());
}

TEST_F(TrainingDataTest, BlankTextGivesPromptAndEndOnly) {
    for (const char* text : {"", "   ", " \n\t\u00a0 "}) {
        SCOPED_TRACE(text);
        const TokenSequence sequence = data.sequence(ManifestRow("a.wav", text, true, true), 256);
        std::vector<std::int64_t> expected = data.prefix;
        expected.push_back(data.end);
        EXPECT_EQ(sequence.tokens, expected);
        EXPECT_TRUE(sequence.masked.empty());
    }
}

TEST_F(TrainingDataTest, MaskedPositions) {
    struct Case {
        const char* name;
        std::string text;  // encoded as it stands (the caller adds the leading space)
        bool edges, digits;
        std::vector<std::int64_t> positions;  // offset 4
    };
    const Case cases[] = {
        // Ġ a Ġ b b Ġ c: words [0,2) [2,5) [5,7)
        {"three words, edges", " a bb c", true, false, {3, 4, 8, 9}},
        {"three words, no flags", " a bb c", false, false, {}},
        {"two words, edges", " a b", true, false, {}},
        {"one word, edges", " abc", true, false, {}},
        // Tokens before the first start belong to no word.
        {"leading text outside words", "x a b c", true, false, {4, 5, 8, 9}},
        {"no starts", "abc", true, true, {}},
        {"digit word", " a b7 c", false, true, {5, 6, 7}},
        {"digit after hyphen", " a-1 b", false, true, {3, 4, 5, 6}},
        // "²" is a Digit (two bytes); "½" and "Ⅻ" are Numeric only.
        {"superscript digit", " a\u00b2 b", false, true, {3, 4, 5, 6}},
        {"fraction and roman numeral", " \u00bd \u216b", false, true, {}},
        {"Arabic-Indic digit", " \u0663", false, true, {3, 4, 5}},
        {"edges and digits overlap", " 1 b 2", true, true, {3, 4, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokens = data.tokenizer->encode(c.text);
        EXPECT_EQ(data.maskedPositions(tokens, 4, c.edges, c.digits), c.positions);
    }
}

TEST_F(TrainingDataTest, SequenceUsesTheRowFlags) {
    // " один 2 три": Ġ + 8 bytes, Ġ 2, Ġ + 6 bytes → words at [0,9) [9,11) [11,18).
    const TokenSequence edges = data.sequence(ManifestRow("a.wav", "один 2 три", true, false), 256);
    std::vector<std::int64_t> expectedEdges;
    for (std::int64_t i = 0; i < 9; ++i) expectedEdges.push_back(3 + i);
    for (std::int64_t i = 11; i < 18; ++i) expectedEdges.push_back(3 + i);
    EXPECT_EQ(edges.masked, expectedEdges);

    const TokenSequence digits = data.sequence(ManifestRow("a.wav", "один 2 три", false, true), 256);
    EXPECT_EQ(digits.masked, (std::vector<std::int64_t>{12, 13}));
    EXPECT_EQ(digits.tokens.size(), 4U + 18U + 1U);
}

TEST_F(TrainingDataTest, CutSequenceLosesEndTokenAndLateMasks) {
    // Ġ a Ġ b b Ġ c + end: 4 + 7 + 1 = 12 tokens; the last word's positions are 8 and 9.
    const ManifestRow row("a.wav", "a bb c", true, false);
    const TokenSequence full = data.sequence(row, std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(full.tokens.size(), 12U);
    EXPECT_EQ(full.masked, (std::vector<std::int64_t>{3, 4, 8, 9}));

    const TokenSequence cut = data.sequence(row, 9);
    EXPECT_EQ(cut.tokens, std::vector<std::int64_t>(full.tokens.begin(), full.tokens.begin() + 9));
    EXPECT_NE(cut.tokens.back(), data.end);
    EXPECT_EQ(cut.masked, (std::vector<std::int64_t>{3, 4, 8}));

    EXPECT_EQ(data.sequence(row, 12), full);
}

}  // namespace
