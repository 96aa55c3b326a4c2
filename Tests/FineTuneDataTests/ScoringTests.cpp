/*
 * Pins the behaviour of the scoring helpers: text normalization, splitting into words on white
 * space, word-level edit counting with its tie rules, digit detection, and the ScoredClip record.
 * ScoredClip can be built from a reference and a hypothesis text, or from counts already made. The
 * text form compares words after case and punctuation are folded, since "Один, два, три!" against
 * "один два три" gives no errors. The record then supplies the hallucinated, dropped and broken
 * flags, the pooled wer over many clips, and a five-key JSON form that must round-trip exactly.
 */
#include "FineTuneData/ScoredClip.hpp"
#include "FineTuneData/Scoring.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

using namespace FineTuneData;

TEST(Scoring, NormalizeFoldsCaseYoPunctuationAndCompatibilityForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Worked cases: "Кто-то пришёл…" becomes "кто то пришел", because the hyphen and the ellipsis
    // act as separators and runs of spaces collapse and trim. Symbols such as "+" stay, but "%"
    // and dashes go. Compatibility forms decompose (the fi ligature becomes "fi", the fraction one
    // half becomes 1, fraction slash, 2). Final capital sigma lowers to the plain sigma, and a
    // stray byte becomes U+FFFD.
    const Case cases[] = {
        {"yo folded, capitals lowered", "Ёлка, и ЁЖ!", "елка и еж"},
        {"hyphen splits, ellipsis is punctuation", "  Кто-то  пришёл\u2026\n", "кто то пришел"},
        {"apostrophe", "don't", "don t"},
        {"guillemets", "«Привет»", "привет"},
        {"plus is a symbol", "A+B", "a+b"},
        {"percent is punctuation", "100%", "100"},
        {"numero sign", "\u21165", "no5"},
        {"vulgar fraction keeps the fraction slash", "\u00BD", "1\u20442"},
        {"ligature and full width", "\uFB01 \uFF21", "fi a"},
        {"superscript digit", "x\u00B2", "x2"},
        {"empty", "", ""},
        {"punctuation only", " .,!? — ", ""},
        {"final capital sigma", "ΟΔΟΣ", "οδοσ"},
        {"ill-formed bytes survive as a replacement", "a\xFF" "b", "a\uFFFDb"},
    };
    for (const auto& c : cases) {
        // Names the failing case, since every case reports from the same EXPECT line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scoring::normalize(c.text), c.expected);
    }
    // Punctuation alone gives no words at all, not one empty word.
    EXPECT_TRUE(Scoring::normalizedWords(" .,!? ").empty());
}

TEST(Scoring, WordsSplitOnWhiteSpaceOnly) {
    // Every kind of white space splits, including no-break space, CR LF, ideographic space and
    // line separator, while punctuation stays glued to its word.
    EXPECT_EQ(Scoring::words("a\u00A0b\tc\r\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(Scoring::words("Hello, world"), (std::vector<std::string>{"Hello,", "world"}));
    EXPECT_EQ(Scoring::words("  \u3000 x \u2028 y  "), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(Scoring::words("").empty());
    // A combining mark after a space belongs to the space's character, which is a separator.
    EXPECT_EQ(Scoring::words("a \u0301b"), (std::vector<std::string>{"a", "b"}));
}

TEST(Scoring, EditsWithBreakdownAndTieRules) {
    using W = std::vector<std::string>;
    struct Case {
        const char* name;
        W reference;
        W hypothesis;
        // Four counts, in this order as the cases show: total, substitutions, deletions,
        // insertions; {2,0,0,2} for an empty reference means two insertions.
        Scoring::Edits expected;
    };
    // Ties: {a,b} against {b,a} costs 2 either as two substitutions or as one deletion plus one
    // insertion, and the second is expected. Words that are canonically equal count as a match.
    const Case cases[] = {
        {"empty reference", {}, {"a", "b"}, {2, 0, 0, 2}},
        {"empty hypothesis", {"a", "b"}, {}, {2, 0, 2, 0}},
        {"one substitution", {"a", "b", "c"}, {"a", "x", "c"}, {1, 1, 0, 0}},
        {"swap prefers deletion and insertion", {"a", "b"}, {"b", "a"}, {2, 0, 1, 1}},
        {"both empty", {}, {}, {0, 0, 0, 0}},
        {"canonically equal words match", {"\u0439"}, {"\u0438\u0306"}, {0, 0, 0, 0}},
        {"longer hypothesis", {"a", "b"}, {"a", "x", "b", "y"}, {2, 0, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scoring::edits(c.reference, c.hypothesis), c.expected);
    }
    // The tie preference read as an order: at an equal total, fewer substitutions sorts lower,
    // then fewer deletions.
    EXPECT_LT((Scoring::Edits{2, 0, 1, 1}), (Scoring::Edits{2, 2, 0, 0}));
    EXPECT_LT((Scoring::Edits{2, 0, 1, 1}), (Scoring::Edits{2, 0, 2, 0}));
}

TEST(Scoring, ContainsDigitsCountsDecimalAndDigitTypesOnly) {
    struct Case {
        const char* text;
        bool expected;
    };
    // The fraction one half, a Roman numeral and a CJK numeral are not digits; superscript two, a
    // circled one, an Arabic-Indic three and ASCII 9 are.
    const Case cases[] = {
        {"\u00BD", false}, {"\u216B", false}, {"\u4E09", false}, {"без цифр", false},
        {"\u00B2", true},  {"\u2460", true},  {"\u0663", true},  {"в 9 утра", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Scoring::containsDigits(c.text), c.expected);
    }
}

TEST(ScoredClip, CountsErrorsWordsAndDigits) {
    const ScoredClip same("a", "Один, два, три!", "один два три");
    EXPECT_EQ(same, ScoredClip("a", 0, 3, 3, false));
    // The hypothesis alone holds digits here, which is enough to set the flag; three substituted
    // words give 3 errors out of 3 reference words.
    const ScoredClip digits("a", "Один, два, три!", "1 2 3");
    EXPECT_EQ(digits, ScoredClip("a", 3, 3, 3, true));
    // With both sides empty there are no errors and neither flag is set; hallucinated needs an
    // empty reference with words heard, and dropped needs the reverse.
    const ScoredClip empty("e", "", "");
    EXPECT_EQ(empty.errors, 0);
    EXPECT_FALSE(empty.hallucinated());
    EXPECT_FALSE(empty.dropped());
    EXPECT_TRUE(ScoredClip("h", "", "шум").hallucinated());
    EXPECT_TRUE(ScoredClip("d", "слово", "").dropped());
    // Ids compare under canonical equivalence.
    EXPECT_EQ(ScoredClip("\u0439", 1, 2, 3, false), ScoredClip("\u0438\u0306", 1, 2, 3, false));
}

TEST(ScoredClip, BrokenBoundaries) {
    struct Case {
        std::int64_t reference;
        std::int64_t hypothesis;
        bool broken;
    };
    // Boundaries from the table: a 10-word reference allows 6 to 14 hypothesis words but not 5 or
    // 15. An 8-word reference breaks at 4 but not at 5, and a 7-word reference never breaks, even
    // at 0 or 100.
    const Case cases[] = {
        {10, 6, false}, {10, 14, false}, {10, 5, true}, {10, 15, true},
        {7, 0, false},  {7, 100, false}, {8, 4, true},  {8, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reference << " vs " << c.hypothesis);
        EXPECT_EQ(ScoredClip("x", 0, c.reference, c.hypothesis, false).broken(), c.broken);
    }
}

TEST(ScoredClip, PooledWordErrorRate) {
    // Pooled as the summed errors over the summed reference words, times 100: (1 + 3) / (10 + 10)
    // gives 20.
    EXPECT_DOUBLE_EQ(*wer({ScoredClip("a", 1, 10, 10, false), ScoredClip("b", 3, 10, 10, false)}), 20.0);
    // Pooled, not averaged per clip: 1/1 and 0/9 give 10 %, not 50 %.
    EXPECT_DOUBLE_EQ(*wer({ScoredClip("a", 1, 1, 1, false), ScoredClip("b", 0, 9, 9, false)}), 10.0);
    // No clips, or clips with zero reference words, give no rate rather than a division by zero.
    EXPECT_FALSE(wer({}).has_value());
    EXPECT_FALSE(wer({ScoredClip("a", 2, 0, 2, false)}).has_value());
}

TEST(ScoredClip, JsonHasExactlyFiveKeysAndAllAreRequired) {
    const ScoredClip clip("clip-1", 2, 5, 4, true);
    const nlohmann::json json = clip;
    // The compact form lists keys in sorted order, so this string also pins that order.
    EXPECT_EQ(Platform::Json::compact(json),
              R"({"digits":true,"errors":2,"hypothesisWords":4,"id":"clip-1","referenceWords":5})");
    EXPECT_EQ(json.get<ScoredClip>(), clip);
    // Drops each key in turn from a full object; every one of the five must be required.
    for (const char* key : {"id", "errors", "referenceWords", "hypothesisWords", "digits"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<ScoredClip>(), Platform::JsonError);
    }
}
