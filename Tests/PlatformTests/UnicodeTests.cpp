#include "Platform/Unicode.hpp"

#include <gtest/gtest.h>

namespace Unicode = Platform::Unicode;

TEST(Unicode, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated sequence at end", "ok\xD0", "ok\xEF\xBF\xBD"},
        {"overlong encoding", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid Cyrillic is kept", "Привет", "Привет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::sanitized(c.input), c.expected);
        // Every function accepts the same input without failing.
        EXPECT_NO_THROW(Unicode::nfkc(c.input));
        EXPECT_NO_THROW(Unicode::graphemes(c.input));
        EXPECT_NO_THROW(Unicode::lowercasedPerScalar(c.input));
        EXPECT_NO_THROW(Unicode::trimmedOfWhitespaceAndNewlines(c.input));
    }
}

TEST(Unicode, CanonicalEquivalenceComparesComposedAndDecomposedAlike) {
    const std::string composed = "\xD0\xB9";          // й
    const std::string decomposed = "\xD0\xB8\xCC\x86";  // и + combining breve
    EXPECT_NE(composed, decomposed);
    EXPECT_TRUE(Unicode::canonicallyEqual(composed, decomposed));
    EXPECT_EQ(Unicode::compareCanonically(composed, decomposed), 0);
    EXPECT_EQ(Unicode::canonicalHash(composed), Unicode::canonicalHash(decomposed));
    EXPECT_LT(Unicode::compareCanonically("a", "b"), 0);
    // Code-point order, not a language's collation: "Z" (U+005A) sorts before "a" (U+0061).
    EXPECT_LT(Unicode::compareCanonically("Z", "a"), 0);
    EXPECT_FALSE(Unicode::canonicallyEqual("\xEF\xAC\x81", "fi"));  // ligature is only compatibility-equal
}

TEST(Unicode, LowerCaseIsPerScalarWithoutContext) {
    EXPECT_EQ(Unicode::lowercasedPerScalar("ЁЛКА"), "ёлка");
    // A capital sigma at the end of a word stays the ordinary small sigma.
    EXPECT_EQ(Unicode::lowercasedPerScalar("ΟΔΟΣ"), "οδοσ");
    // Capital I with dot above maps to i and a combining dot above.
    EXPECT_EQ(Unicode::lowercasedPerScalar("\xC4\xB0"), "i\xCC\x87");
}

TEST(Unicode, GraphemesKeepCombiningSequencesAndCrLfTogether) {
    const auto g = Unicode::graphemes("e\xCC\x81x\r\ny");
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], "e\xCC\x81");
    EXPECT_EQ(g[2], "\r\n");
    EXPECT_EQ(Unicode::graphemeCount("e\xCC\x81x\r\ny"), 4u);
    EXPECT_TRUE(Unicode::graphemes("").empty());
}

TEST(Unicode, TwoTrimsDifferOnLineBreaks) {
    const std::string text = "\t \xC2\xA0 слово \n";
    EXPECT_EQ(Unicode::trimmed(text), "слово \n");
    EXPECT_EQ(Unicode::trimmedOfWhitespaceAndNewlines(text), "слово");
    EXPECT_EQ(Unicode::trimmedOfWhitespaceAndNewlines("\xE2\x80\xA8x\xC2\x85"), "x");
    EXPECT_EQ(Unicode::trimmed("   "), "");
}

TEST(Unicode, CharacterProperties) {
    EXPECT_TRUE(Unicode::isWhiteSpace(U'\u00A0'));
    EXPECT_TRUE(Unicode::isWhiteSpace(U'\u3000'));
    EXPECT_FALSE(Unicode::isWhiteSpace(U'\u200B'));  // zero width space is not White_Space
    EXPECT_TRUE(Unicode::isPunctuation(U'«'));
    EXPECT_TRUE(Unicode::isPunctuation(U'%'));
    EXPECT_FALSE(Unicode::isPunctuation(U'+'));
    EXPECT_TRUE(Unicode::isLetter(U'ж'));
    EXPECT_FALSE(Unicode::isLetter(U'5'));
}
