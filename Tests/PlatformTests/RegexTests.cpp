#include "Platform/Regex.hpp"

#include <gtest/gtest.h>

using Platform::Regex;

TEST(Regex, UnicodePropertiesGroupsAndReplacement) {
    const Regex speaker(R"(^\s*(\p{Lu}[\p{L} ]{0,20}?):\s*(.*)$)");
    const auto match = speaker.firstMatch("  Анна: привет");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(*match->groups[1], "Анна");
    EXPECT_EQ(*match->groups[2], "привет");
    EXPECT_EQ(match->begin, 0u);

    EXPECT_EQ(Regex(R"((\d+)-(\d+))").replacingAll("1-2 и 30-40", "$2:$1"), "2:1 и 40:30");
    EXPECT_TRUE(Regex(R"(\d+(?=%))").contains("скидка 50%"));
    EXPECT_FALSE(Regex("abc").matchesWhole("abcd"));
    EXPECT_TRUE(Regex("ABC", true).matchesWhole("abc"));
}

TEST(Regex, OffsetsAreUtf8BytesAndUnmatchedGroupsAreEmpty) {
    const auto matches = Regex(R"(ж(x)?)").allMatches("ааж ж");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].begin, 4u);
    EXPECT_EQ(matches[0].end, 6u);
    EXPECT_FALSE(matches[0].groups[1].has_value());
    EXPECT_EQ(matches[1].begin, 7u);
}

TEST(Regex, InvalidPatternIsAnError) {
    EXPECT_THROW(Regex("(unclosed"), Platform::RegexError);
}
