/*
 * Tests the tokenizer that loads a tokenizer.json file: how text is split into pieces, the
 * byte-to-character table, ranked merges, added tokens, decoding of unknown ids and split UTF-8,
 * and the refusal of malformed or missing files. Small hand-built files are written to a temporary
 * folder by Fixture, which gives each case its own tokenizer. A tokenizer built from the generated
 * tiny checkpoint covers round trips, special tokens and use from several threads. It is created
 * once in SetUpTestSuite and deleted in TearDownTestSuite, so those tests share one instance and
 * whatever it keeps between calls.
 */
#include "QuillmarkCore/WhisperTokenizer.hpp"

#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "TestFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

using QuillmarkCore::TokenizerError;
using QuillmarkCore::WhisperTokenizer;

namespace {

// A tokenizer.json with the 256 byte characters (ids 0..255), the extra vocabulary entries and the
// merges given, and "<|endoftext|>" as an added token.
std::string tokenizerJson(const nlohmann::json& extraVocabulary, const nlohmann::json& merges,
                          nlohmann::json added = nlohmann::json::array()) {
    // Each byte's character is the key and the byte value is the id, so every byte token's id
    // equals its byte, which byteId relies on.
    nlohmann::json vocab = nlohmann::json::object();
    const auto& characters = WhisperTokenizer::byteCharacters();
    for (int byte = 0; byte < 256; ++byte) {
        vocab[characters[static_cast<std::size_t>(byte)]] = byte;
    }
    // These entries are written after the byte entries, so one whose key is a byte character would
    // replace that byte's id.
    for (const auto& [token, id] : extraVocabulary.items()) {
        vocab[token] = id;
    }
    // The end-of-text token is appended after any caller-given added tokens, always with id 1000,
    // which the decode tests look up.
    added.push_back({{"id", 1000}, {"content", "<|endoftext|>"}, {"special", true}});
    // Merges are passed through as given, so cases can mix the "a b" string form and the
    // two-element array form.
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}, {"added_tokens", added}}
        .dump();
}

// Members are destroyed in reverse order of declaration, so the tokenizer goes before the folder
// that holds its file.
struct Fixture {
    TestFolder folder;
    std::filesystem::path file;
    std::unique_ptr<WhisperTokenizer> tokenizer;

    // A constructor that throws propagates out of the Fixture, so malformed-file cases build
    // WhisperTokenizer directly instead.
    explicit Fixture(const std::string& json) {
        file = folder.write("tokenizer.json", json);
        tokenizer = std::make_unique<WhisperTokenizer>(file);
    }
};

// The array form of one merge rule, e.g. pair("b", "c") gives ["b","c"].
nlohmann::json pair(const char* left, const char* right) { return nlohmann::json::array({left, right}); }

// Going through uint8_t keeps high bytes positive when char is signed: '\xD0' gives 208, not -48.
std::int64_t byteId(char byte) { return static_cast<std::uint8_t>(byte); }

}  // namespace

TEST(WhisperTokenizer, PiecesFollowThePreTokenisingPattern) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    };
    // In "a  b" the first space stands alone and the second joins "b". Only the lower-case
    // contraction is kept as one piece.
    const Case cases[] = {
        {"empty", "", {}},
        {"two spaces keep one for the next word", "a  b", {"a", " ", " b"}},
        {"trailing space", "a ", {"a", " "}},
        {"contraction", "it's", {"it", "'s"}},
        {"upper-case contraction is not one", "IT'S", {"IT", "'", "S"}},
        {"digits stay together", " 2024", {" 2024"}},
        {"mixed Russian text",
         "Привет, мир! В 9 утра.\n",
         {"Привет", ",", " мир", "!", " В", " 9", " утра", ".", "\n"}},
        {"tab and line feed before a word", "a\t\nb", {"a", "\t", "\n", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WhisperTokenizer::pieces(c.text), c.pieces);
    }
}

TEST(WhisperTokenizer, ByteTableIsGpt2Mapping) {
    const auto& characters = WhisperTokenizer::byteCharacters();
    EXPECT_EQ(characters[' '], "Ġ");
    EXPECT_EQ(characters['\n'], "\u010A");
    EXPECT_EQ(characters[127], "\u0121");
    EXPECT_EQ(characters[173], "\u0143");
    EXPECT_EQ(characters['A'], "A");
    EXPECT_EQ(characters[0xE9], "é");
    // 256 distinct strings means no two bytes share a character, so each character maps back to
    // exactly one byte.
    EXPECT_EQ(std::set<std::string>(characters.begin(), characters.end()).size(), 256u);
}

// The vocabulary has ab=300, bc=301 and abc=302. A merge's rank is its position in the list, and
// the lowest rank applies first.
TEST(WhisperTokenizer, LowestRankedPairMergesFirstWhereverItStands) {
    const nlohmann::json vocabulary = {{"ab", 300}, {"bc", 301}, {"abc", 302}};
    struct Case {
        const char* name;
        nlohmann::json merges;
        std::vector<std::int64_t> ids;
    };
    // With "b c" ranked first, "abc" becomes a + bc. No rule joins "a" with "bc", so the result
    // stays {97, 301}. The last case repeats "b c" later in array form, and the earlier rank 0
    // still wins.
    const Case cases[] = {
        {"a b then ab c", nlohmann::json::array({"a b", "ab c"}), {302}},
        {"b c then a b: no merge joins a with bc", nlohmann::json::array({"b c", "a b"}), {byteId('a'), 301}},
        {"array form gives the same key", nlohmann::json::array({pair("b", "c"), pair("a", "b")}), {byteId('a'), 301}},
        {"a key listed again keeps its first rank", nlohmann::json::array({"b c", "a b", pair("b", "c")}),
         {byteId('a'), 301}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, because the merge list is fixed when the tokenizer is
        // built.
        Fixture fixture(tokenizerJson(vocabulary, c.merges));
        EXPECT_EQ(fixture.tokenizer->encode("abc"), c.ids);
    }
}

TEST(WhisperTokenizer, EveryOccurrenceOfThePairMergesFromTheLeft) {
    // Two applications of the one rule pair "aaaaa" from the left: aa, aa, a gives {400, 400, 97}.
    Fixture fixture(tokenizerJson({{"aa", 400}}, nlohmann::json::array({"a a"})));
    EXPECT_EQ(fixture.tokenizer->encode("aaaaa"), (std::vector<std::int64_t>{400, 400, byteId('a')}));
    EXPECT_EQ(fixture.tokenizer->encode(""), std::vector<std::int64_t>{});
}

TEST(WhisperTokenizer, AddedTokenReplacesTheIdOfAnExistingEntry) {
    // The added token "xy" takes id 777 while the vocabulary still lists "xy" as 500.
    Fixture fixture(tokenizerJson({{"xy", 500}}, nlohmann::json::array({"x y"}), {{{"id", 777}, {"content", "xy"}}}));
    EXPECT_EQ(fixture.tokenizer->id("xy"), 777);
    // The old id no longer maps back to any token, and decoding it yields nothing.
    EXPECT_EQ(fixture.tokenizer->token(500), std::nullopt);
    const std::vector<std::int64_t> oldId = {500};
    EXPECT_EQ(fixture.tokenizer->decode(oldId), "");
    // The merge x+y still forms "xy", which now encodes to the added id.
    EXPECT_EQ(fixture.tokenizer->encode("xy"), std::vector<std::int64_t>{777});
}

TEST(WhisperTokenizer, DecodeSkipsUnknownIdsAndRepairsBrokenUtf8) {
    Fixture fixture(tokenizerJson({}, nlohmann::json::array()));
    const auto& tokenizer = *fixture.tokenizer;
    const std::vector<std::int64_t> withUnknown = {byteId('o'), 123456, byteId('k')};
    // Unknown id 123456 is dropped without an error.
    EXPECT_EQ(tokenizer.decode(withUnknown), "ok");
    // "д" is D0 B4: each byte is its own token here, and the letter comes out whole.
    const std::vector<std::int64_t> split = {0xD0, 0xB4};
    EXPECT_EQ(tokenizer.decode(split), "д");
    // A lead byte with no continuation becomes U+FFFD after the text before it.
    const std::vector<std::int64_t> truncated = {byteId('a'), 0xD0};
    EXPECT_EQ(tokenizer.decode(truncated), "a\uFFFD");
    const std::vector<std::int64_t> special = {1000};
    EXPECT_EQ(tokenizer.decode(special), "<|endoftext|>");
    EXPECT_EQ(tokenizer.id("<|endoftext|>"), 1000);
    EXPECT_EQ(tokenizer.id("<|nospeech|>"), std::nullopt);
}

// The added token is not matched in input text. With byte tokens only and no merges, each of its
// 13 bytes becomes one id, and decoding restores the text.
TEST(WhisperTokenizer, SpecialTokenTextInInputIsCutLikeAnyText) {
    Fixture fixture(tokenizerJson({}, nlohmann::json::array()));
    const auto ids = fixture.tokenizer->encode("<|endoftext|>");
    EXPECT_EQ(ids.size(), std::string("<|endoftext|>").size());
    EXPECT_EQ(fixture.tokenizer->decode(ids), "<|endoftext|>");
}

TEST(WhisperTokenizer, InconsistentFileFailsClearly) {
    // Building succeeds. The error only appears when encoding needs the product of the merge.
    Fixture fixture(tokenizerJson({}, nlohmann::json::array({"a b"})));  // "ab" is not in the vocabulary
    try {
        fixture.tokenizer->encode("ab");
        FAIL() << "expected TokenizerError";
    } catch (const TokenizerError& e) {
        EXPECT_EQ(e.symbol(), "ab");
        EXPECT_EQ(e.which(), TokenizerError::Case::missingSymbol);
    }
}

TEST(WhisperTokenizer, MalformedFilesAreRefused) {
    // Each case starts from this valid file and removes or replaces one part of it.
    const nlohmann::json good = nlohmann::json::parse(tokenizerJson({}, nlohmann::json::array({"a b"})));
    struct Case {
        const char* name;
        std::string json;
    };
    // Erases the pointer's last key from its parent. For "/added_tokens/0/id" that removes "id"
    // from the first added token.
    auto without = [&](const nlohmann::json::json_pointer& pointer) {
        nlohmann::json copy = good;
        copy[pointer.parent_pointer()].erase(pointer.back());
        return copy.dump();
    };
    // Sets the value at the pointer. "/model/vocab/a" is the byte entry for 'a', whose character
    // is itself.
    auto with = [&](const nlohmann::json::json_pointer& pointer, nlohmann::json value) {
        nlohmann::json copy = good;
        copy[pointer] = std::move(value);
        return copy.dump();
    };
    const Case cases[] = {
        {"not JSON", "{\"model\": "},
        {"no model", without("/model"_json_pointer)},
        {"no vocab", without("/model/vocab"_json_pointer)},
        {"no merges", without("/model/merges"_json_pointer)},
        {"no added tokens", without("/added_tokens"_json_pointer)},
        {"added token without id", without("/added_tokens/0/id"_json_pointer)},
        {"added token without content", without("/added_tokens/0/content"_json_pointer)},
        {"vocabulary id not a number", with("/model/vocab/a"_json_pointer, "one")},
        {"merge neither string nor array", with("/model/merges/0"_json_pointer, 5)},
        {"merges not an array", with("/model/merges"_json_pointer, "a b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto file = folder.write("tokenizer.json", c.json);
        // All malformed content is refused at construction with JsonError. A file that is absent
        // gives FileError instead.
        EXPECT_THROW(WhisperTokenizer{file}, Platform::JsonError);
    }
    TestFolder folder;
    EXPECT_THROW(WhisperTokenizer{folder / "missing.json"}, Platform::FileError);
}

class TinyTokenizer : public ::testing::Test {
protected:
    // Static members because gtest calls the suite hooks statically. The tokenizer is built once
    // for every test in the suite.
    static void SetUpTestSuite() {
        folder_ = new TestFolder();
        const auto file = *folder_ / "tokenizer.json";
        Platform::Files::writeAtomically(file, MakeTinyCheckpoint::makeTokenizer({}).json);
        tokenizer_ = new WhisperTokenizer(file);
    }
    static void TearDownTestSuite() {
        // The tokenizer is deleted before the folder holding its file.
        delete tokenizer_;
        delete folder_;
    }
    static TestFolder* folder_;
    static WhisperTokenizer* tokenizer_;
};
TestFolder* TinyTokenizer::folder_ = nullptr;
WhisperTokenizer* TinyTokenizer::tokenizer_ = nullptr;

TEST_F(TinyTokenizer, RoundTripsRussianAndMixedTexts) {
    const std::string texts[] = {
        " Привет, мир! Сегодня 17 декабря 2026 года.",
        "В 9:30 утра — встреча; потом: «обед» и 12,5% скидки?!",
        "It's a mixed текст with ёлка, ЁЖ and numbers 3.14159…",
        "  leading spaces, tabs\tand\nnew lines\r\n",
        "emoji 😀 and combining e\u0301 stay byte-exact",
        "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto ids = tokenizer_->encode(text);
        EXPECT_EQ(tokenizer_->decode(ids), text);
        // The second encode must give exactly the ids of the first.
        EXPECT_EQ(tokenizer_->encode(text), ids);  // the second time from the cache
    }
    // Learned merges shorten common words below one id per byte.
    EXPECT_LT(tokenizer_->encode(" Сегодня").size(), std::string(" Сегодня").size());
}

TEST_F(TinyTokenizer, CanonicallyEquivalentPiecesKeepTheirOwnBytes) {
    // The precomposed é is bytes C3 A9. The decomposed form is e followed by CC 81. No
    // normalization is applied, so the ids differ and decoding returns the decomposed bytes
    // unchanged.
    const std::string composed = " caf\u00e9";
    const std::string decomposed = " cafe\u0301";
    const auto first = tokenizer_->encode(composed);
    const auto second = tokenizer_->encode(decomposed);
    EXPECT_NE(first, second);
    EXPECT_EQ(tokenizer_->decode(second), decomposed);
}

TEST_F(TinyTokenizer, CarriesWhisperSpecialTokensAndWordStarts) {
    for (const char* token : {"<|endoftext|>", "<|startoftranscript|>", "<|ru|>", "<|transcribe|>",
                              "<|notimestamps|>", "<|nospeech|>", "<|0.00|>", "<|30.00|>"}) {
        SCOPED_TRACE(token);
        const auto id = tokenizer_->id(token);
        ASSERT_TRUE(id.has_value());
        // Every listed special token maps id to token and back, and decodes to its own text.
        EXPECT_EQ(tokenizer_->token(*id), token);
        const std::vector<std::int64_t> ids = {*id};
        EXPECT_EQ(tokenizer_->decode(ids), token);
    }
    const auto ids = tokenizer_->encode(" мир");
    ASSERT_FALSE(ids.empty());
    // A word with a leading space starts with "Ġ", the byte character for a space.
    EXPECT_TRUE(tokenizer_->token(ids.front())->starts_with("Ġ"));
}

TEST_F(TinyTokenizer, EncodesFromSeveralThreadsAlike) {
    const std::string text = "Добрый день! Сегодня мы поговорим о погоде, 2024 год, it's fine.";
    // This single-threaded result is the reference for the suffix " 1".
    const auto expected = tokenizer_->encode(text + " 1");
    std::vector<std::vector<std::int64_t>> results(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            // t is captured by value, everything else by reference. Each thread writes only
            // results[t]. The rounds cycle through the suffixes " 1", " 2" and " 3", then end with
            // " 1".
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    results[t] = tokenizer_->encode(text + " " + std::to_string(round % 3 + 1));
                    (void)tokenizer_->decode(results[t]);
                }
                results[t] = tokenizer_->encode(text + " 1");
            });
        }
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}
