/*
 * Checks the bit conversions between float and half, and between float and bfloat16. Every one of
 * the 65536 half patterns converts to float and back unchanged, with NaN staying NaN. Rounding
 * from float is to nearest with ties to even, including overflow to infinity at the top and
 * rounding at the subnormal edges.
 */
#include "QuillmarkCore/HalfFloat.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace QuillmarkCore::HalfFloat;

TEST(HalfFloat, EveryHalfPatternSurvivesTheRoundTrip) {
    // The uint32 counter lets the loop end after 0xffff; a uint16 counter would wrap and never
    // end.
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const float value = fromHalfBits(half);
        // NaN payloads may change on the way, so only NaN-ness is required.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(fromHalfBits(halfBits(value)))) << bits;
        } else {
            ASSERT_EQ(halfBits(value), half) << bits;
        }
    }
}

TEST(HalfFloat, RoundsToNearestEven) {
    struct Case {
        const char* name;
        float value;
        std::uint16_t bits;
    };
    // At 1.0 a half step is 2^-10, so 1 + 2^-11 is an exact tie that goes to the even 0x3c00, and
    // 1 + 3·2^-11 ties between 0x3c01 and 0x3c02 and goes to the even 0x3c02. 65520 lies halfway
    // from 65504 to 65536, which is past the range, so it becomes infinity. 2^-25 and 1.5·2^-24
    // are ties at the subnormal step 2^-24 and go to 0 and 2. 2^-14 − 2^-26 lies a quarter step
    // below the smallest normal 2^-14 and rounds up to 0x0400.
    const Case cases[] = {
        {"one", 1.0f, 0x3c00},
        {"tie below goes to even", 1.0f + std::ldexp(1.0f, -11), 0x3c00},
        {"tie above an odd goes up", 1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},
        {"just past the tie goes up", 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
        {"largest finite", 65504.0f, 0x7bff},
        {"tie at the top overflows", 65520.0f, 0x7c00},
        {"just below that tie", 65519.0f, 0x7bff},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half the smallest subnormal is a tie to zero", std::ldexp(1.0f, -25), 0x0000},
        {"three halves of the smallest subnormal", 1.5f * std::ldexp(1.0f, -24), 0x0002},
        {"largest subnormal rounds into the normals", std::ldexp(1.0f, -14) - std::ldexp(1.0f, -26), 0x0400},
        {"negative", -2.5f, 0xc100},
        {"infinity", INFINITY, 0x7c00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(halfBits(c.value), c.bits);
    }
}

TEST(HalfFloat, Bfloat16RoundsToNearestEven) {
    // bfloat16 keeps the top 16 bits of the float; the patterns below vary the 16 dropped bits
    // around the halfway point 0x8000.
    EXPECT_EQ(bfloat16Bits(1.0f), 0x3f80);
    EXPECT_EQ(bfloat16Bits(std::bit_cast<float>(0x3f808000u)), 0x3f80);  // tie to even
    EXPECT_EQ(bfloat16Bits(std::bit_cast<float>(0x3f818000u)), 0x3f82);  // tie to even, upwards
    EXPECT_EQ(bfloat16Bits(std::bit_cast<float>(0x3f808001u)), 0x3f81);
    EXPECT_TRUE(std::isnan(fromBfloat16Bits(bfloat16Bits(NAN))));
    EXPECT_EQ(fromBfloat16Bits(0xc040), -3.0f);
}
