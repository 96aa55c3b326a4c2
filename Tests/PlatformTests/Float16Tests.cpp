// Half precision against a reference built from the format's definition and nearbyint: every one
// of the 65,536 patterns, every rounding boundary between neighbours, and a seeded sample of
// arbitrary floats and doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "Platform/Float16.hpp"

namespace Platform {
namespace {

// The value a pattern stands for, from the format's definition.
double referenceValue(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    const double magnitude = exponent == 0x1F ? INFINITY
                             : exponent == 0  ? std::ldexp(fraction, -24)
                                              : std::ldexp(1024 + fraction, exponent - 25);
    return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// The half nearest to a non-NaN value, ties to even, by scaling to the half's unit in the last
// place and rounding there with nearbyint (the default rounding mode is to nearest even).
double referenceRounding(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 65520.0) {  // the tie between 65504 and 65536 goes to the even side: infinity
        return std::copysign(INFINITY, value);
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude = m · 2^exponent, 0.5 ≤ m < 1
    const double unit = std::ldexp(1.0, std::max(exponent - 1, -14) - 10);
    return std::copysign(std::nearbyint(magnitude / unit) * unit, value);
}

// Compares through the exactly tested widening: equal floats mean equal half patterns.
std::uint32_t floatBits(double value) { return std::bit_cast<std::uint32_t>(static_cast<float>(value)); }
std::uint32_t narrowedBits(float value) { return std::bit_cast<std::uint32_t>(Half::toFloat(Half::fromFloat(value))); }
std::uint32_t narrowedBits(double value) {
    return std::bit_cast<std::uint32_t>(Half::toFloat(Half::fromDouble(value)));
}

bool isNaNPattern(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0; }

TEST(Float16, WideningIsExactForEveryPattern) {
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const float widened = Half::toFloat({half});
        if (isNaNPattern(half)) {
            const std::uint32_t expected = (static_cast<std::uint32_t>(half & 0x8000) << 16) | 0x7F800000 |
                                           (static_cast<std::uint32_t>(half & 0x3FF) << 13);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(widened), expected) << std::hex << half;
            continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened), floatBits(referenceValue(half))) << std::hex << half;
        ASSERT_EQ(Half::fromFloat(widened).bits, half) << std::hex << half;
        ASSERT_EQ(Half::fromDouble(static_cast<double>(widened)).bits, half) << std::hex << half;
    }
}

// Every method the processor offers, at offsets that start the output on and off a 32-byte
// boundary, so the non-temporal method's unaligned start and tail are covered too.
TEST(Float16, BulkWideningMatchesSingleValuesByEveryMethod) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    bytes.push_back(0x7F);  // an odd last byte is ignored
    const std::vector<Float16> halves = Half::fromLittleEndian(bytes);
    ASSERT_EQ(halves.size(), 0x10000u);

    struct Case {
        const char* name;
        Half::Widening method;
    };
    const Case cases[] = {
        {"portable", Half::Widening::portable},
        {"instructions", Half::Widening::instructions},
        {"non-temporal", Half::Widening::instructionsNonTemporal},
    };
    EXPECT_TRUE(Half::available(Half::Widening::portable));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Half::available(c.method)) {
            std::vector<float> unused(0x10000);
            EXPECT_THROW(Half::widen(bytes, unused, c.method), std::invalid_argument);
            continue;
        }
        for (const std::size_t shift : {0u, 1u, 3u, 7u}) {
            SCOPED_TRACE(shift);
            std::vector<float> widened(0x10000 + 8);
            const std::span<float> out = std::span<float>(widened).subspan(shift, 0x10000);
            Half::widen(bytes, out, c.method);
            for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[bits]),
                          std::bit_cast<std::uint32_t>(Half::toFloat({static_cast<std::uint16_t>(bits)})))
                    << std::hex << bits;
            }
        }
    }
    std::vector<float> automatic(0x10000);
    Half::widen(bytes, automatic);
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        ASSERT_EQ(halves[bits].bits, bits);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(automatic[bits]),
                  std::bit_cast<std::uint32_t>(Half::toFloat({static_cast<std::uint16_t>(bits)})));
    }
    EXPECT_THROW(Half::widen(bytes, std::span<float>(automatic).first(0xFFFF)), std::invalid_argument);
    bytes.pop_back();
    EXPECT_EQ(Half::littleEndianBytes(halves), bytes);
}

// Midpoints between neighbouring halves (ties) and the values just beside them decide the rounding.
TEST(Float16, NarrowingRoundsToNearestEvenAtEveryBoundary) {
    for (std::uint16_t bits = 0; bits < 0x7C00; ++bits) {
        const double low = Half::toFloat({bits});
        const double high = bits + 1 == 0x7C00 ? 65536.0 : Half::toFloat({static_cast<std::uint16_t>(bits + 1)});
        const double middle = (low + high) / 2;  // exact: 12 significant bits
        for (const double sign : {1.0, -1.0}) {
            const double tie = sign * middle;
            const double candidates[] = {tie, std::nextafter(tie, -INFINITY), std::nextafter(tie, INFINITY)};
            for (const double value : candidates) {
                ASSERT_EQ(narrowedBits(value), floatBits(referenceRounding(value))) << value;
            }
            const float tieFloat = static_cast<float>(tie);
            const float floatCandidates[] = {tieFloat, std::nextafter(tieFloat, -INFINITY),
                                             std::nextafter(tieFloat, INFINITY)};
            for (const float value : floatCandidates) {
                ASSERT_EQ(narrowedBits(value), floatBits(referenceRounding(value))) << value;
            }
        }
    }
}

TEST(Float16, NarrowingMatchesTheReferenceOnSeededSamples) {
    std::mt19937_64 random(20261109);
    for (int i = 0; i < 2'000'000; ++i) {
        const std::uint64_t bits = random();
        const float single = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const double twice = std::bit_cast<double>(bits);
        if (!std::isnan(single)) {
            ASSERT_EQ(narrowedBits(single), floatBits(referenceRounding(single))) << single;
        }
        if (!std::isnan(twice)) {
            ASSERT_EQ(narrowedBits(twice), floatBits(referenceRounding(twice))) << twice;
        }
        // Values in the half range exercise the interesting exponents far more often.
        const float near = std::ldexp(static_cast<float>(bits >> 40) / 0x1p24f, static_cast<int>(bits % 48) - 30);
        ASSERT_EQ(narrowedBits(near), floatBits(referenceRounding(near))) << near;
        ASSERT_EQ(narrowedBits(-near), floatBits(referenceRounding(-near))) << near;
    }
}

// Bulk narrowing against single values, bit for bit: every tie between neighbouring halves and
// its neighbours, a stride through all 2^32 float patterns (NaNs with every payload, infinities,
// float subnormals), at every alignment and with lengths that leave a tail.
TEST(Float16, BulkNarrowingMatchesSingleValues) {
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits < 0x7C00; ++bits) {
        const float low = Half::toFloat({static_cast<std::uint16_t>(bits)});
        const float high = bits + 1 == 0x7C00 ? 65536.0f : Half::toFloat({static_cast<std::uint16_t>(bits + 1)});
        const float tie = (low + high) / 2;
        for (const float value : {tie, std::nextafter(tie, -INFINITY), std::nextafter(tie, INFINITY)}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 997) {
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    for (std::size_t shift = 0; shift < 3; ++shift) {
        const std::span<const float> input = std::span(values).subspan(shift, values.size() - 2 * shift);
        std::vector<Float16> bulk(input.size());
        Half::narrow(input, bulk);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(bulk[i].bits, Half::fromFloat(input[i]).bits) << std::bit_cast<std::uint32_t>(input[i]);
        }
    }
}

TEST(Float16, DoublesRoundOnceNotThroughFloat) {
    const double value = 1.0 + 0x1p-11 + 0x1p-40;  // just above the tie between 1 and 1 + 2^-10
    EXPECT_EQ(Half::fromDouble(value).bits, 0x3C01);
    EXPECT_EQ(Half::fromFloat(static_cast<float>(value)).bits, 0x3C00);  // float drops the 2^-40
}

TEST(Float16, EdgesOfTheRange) {
    struct Case {
        const char* name;
        double value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {"largest half", 65504.0, 0x7BFF},
        {"just below the overflow tie", 65519.99, 0x7BFF},
        {"overflow tie goes to even, which is infinity", 65520.0, 0x7C00},
        {"far beyond the range", 1e300, 0x7C00},
        {"negative overflow", -70000.0, 0xFC00},
        {"infinity", INFINITY, 0x7C00},
        {"smallest subnormal", 0x1p-24, 0x0001},
        {"half the smallest subnormal ties to zero", 0x1p-25, 0x0000},
        {"just above that tie", 0x1p-25 + 0x1p-40, 0x0001},
        {"negative underflow keeps the sign", -0x1p-30, 0x8000},
        {"subnormal rounding up into the normals", 0x1p-14 - 0x1p-26, 0x0400},
        {"negative zero", -0.0, 0x8000},
        {"double subnormal", 4.9e-324, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Half::fromDouble(c.value).bits, c.bits);
        EXPECT_EQ(Half::fromFloat(static_cast<float>(c.value)).bits, c.bits);
    }
}

TEST(Float16, NaNsStayNaNsWithTheirSign) {
    const struct {
        const char* name;
        std::uint32_t floatBits;
        std::uint16_t halfBits;
    } cases[] = {
        {"quiet NaN", 0x7FC00000, 0x7E00},
        {"negative quiet NaN keeps sign and top payload", 0xFFC02000, 0xFE01},
        {"signalling NaN with only low payload is quieted", 0x7F800001, 0x7E00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Half::fromFloat(std::bit_cast<float>(c.floatBits)).bits, c.halfBits);
        const double asDouble = static_cast<double>(std::bit_cast<float>(c.floatBits));
        EXPECT_TRUE(isNaNPattern(Half::fromDouble(asDouble).bits));
    }
}

}  // namespace
}  // namespace Platform
