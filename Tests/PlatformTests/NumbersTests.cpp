/*
 * Tests that number parsing rejects anything but a complete, in-range number, and that formatting
 * and JSON output ignore the process locale.
 */
#include "Platform/Json.hpp"
#include "Platform/Numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace Numbers = Platform::Numbers;

TEST(Numbers, ParsingIsStrict) {
    EXPECT_EQ(Numbers::parseInt("-42"), -42);
    EXPECT_FALSE(Numbers::parseInt("42x").has_value());
    EXPECT_FALSE(Numbers::parseInt("").has_value());
    // A value too large for the type gives no result rather than a clipped one.
    EXPECT_FALSE(Numbers::parseInt("99999999999999999999").has_value());
    EXPECT_EQ(Numbers::parseDouble("2.5"), 2.5);
    EXPECT_EQ(Numbers::parseDouble("-1e3"), -1000.0);
    // Only a decimal point is accepted, so a comma in place of the point is rejected.
    EXPECT_FALSE(Numbers::parseDouble("2,5").has_value());
}

// The application runs under the user's locale; a Russian one writes a decimal comma.
TEST(Numbers, TextIsUnaffectedByARussianLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale must be installed";
    const std::locale savedGlobal = std::locale::global(std::locale("ru_RU.UTF-8"));

    // 7.25 is exact in binary, so it is a true tie at one digit and rounds to the even digit, 2.
    EXPECT_EQ(Numbers::fixed(7.25, 1), "7.2");
    EXPECT_EQ(Numbers::fixed(7.3, 1), "7.3");
    EXPECT_EQ(Numbers::fixed(1234567.5, 2), "1234567.50");
    EXPECT_EQ(Numbers::parseDouble("7.3"), 7.3);
    EXPECT_EQ(Platform::Json::compact(nlohmann::json{{"v", 2.5}}), R"({"v":2.5})");

    // Both the C and the C++ global locales are put back so that later tests run under the
    // original ones.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
}
