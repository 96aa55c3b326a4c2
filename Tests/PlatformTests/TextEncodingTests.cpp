#include "Platform/TextEncoding.hpp"

#include <gtest/gtest.h>

using namespace Platform;

TEST(TextEncoding, StrictDecodersRejectWhatIsNotTheirEncoding) {
    EXPECT_EQ(TextEncoding::strictUtf8("Привет"), "Привет");
    EXPECT_FALSE(TextEncoding::strictUtf8("\xCF\xF0\xE8"));  // Windows-1251 bytes are not UTF-8
    EXPECT_FALSE(TextEncoding::strictUtf8("\xED\xA0\x80"));  // an encoded surrogate

    EXPECT_EQ(TextEncoding::strictUtf16(std::string("A\0\x1F\x04", 4), false), "AП");
    EXPECT_EQ(TextEncoding::strictUtf16(std::string("\0A\x04\x1F", 4), true), "AП");
    EXPECT_EQ(TextEncoding::strictUtf16(std::string("\x3D\xD8\x00\xDE", 4), false), "\U0001F600");
    EXPECT_FALSE(TextEncoding::strictUtf16(std::string("A\0B", 3), false));
    EXPECT_FALSE(TextEncoding::strictUtf16(std::string("\x3D\xD8" "A\0", 4), false));

    EXPECT_EQ(TextEncoding::strict("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE0", "windows-1251"), "Привет, ёлка");
    EXPECT_FALSE(TextEncoding::strict("x", "no-such-encoding"));
}

TEST(TextEncoding, CodePagesByNumber) {
    struct Case {
        int codePage;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {1251, "\xC4\xE0", "Да"},
        {1252, "caf\xE9", "café"},
        {866, "\x84\xA0", "Да"},
        {10007, "\x84\xE0", "Да"},
        {932, "\x82\xA0", "あ"},
        {99999, "caf\xE9", "café"},  // unknown code page: Windows-1252
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(TextEncoding::lenientCodePage(c.bytes, c.codePage), c.text);
    }
    EXPECT_TRUE(TextEncoding::knowsCodePage(1251));
    EXPECT_FALSE(TextEncoding::knowsCodePage(99999));
}
