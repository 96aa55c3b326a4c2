/*
 * Tests the weight-level helpers the exporter builds on. OutlierDecomposition derives limits from
 * a tensor's values, marks outliers beyond them, and cuts a copy so that either only the inliers
 * or only the outliers survive. WeightEncoding::sparse packs half-precision values into a bit mask
 * plus the list of non-zero values. relativeDifference compares two float vectors against a
 * reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "DarrowvaneCore/OutlierDecomposition.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"

using Platform::Float16;
namespace Half = Platform::Half;

using namespace DarrowvaneCore;

TEST(OutlierDecomposition, ThreeSampleDeviations) {
    struct Case {
        std::string name;
        std::vector<float> values;
        std::vector<bool> mask;
    };
    std::vector<float> nineteenZeros(19, 0.0f);
    nineteenZeros.push_back(10);
    std::vector<bool> lastOnly(20, false);
    lastOnly.back() = true;
    std::vector<float> nineZeros(9, 0.0f);
    nineZeros.push_back(10);
    const Case cases[] = {
        {"10 lies 9.5 from the mean, beyond 6.71", nineteenZeros, lastOnly},
        {"10 lies 9 from the mean, within 9.49", nineZeros, std::vector<bool>(10, false)},
        {"one value has no deviation", {5}, {false}},
        {"empty", {}, {}},
        {"equal values", {2, 2, 2}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutlierDecomposition::outlierMask(c.values), c.mask);
        // Both directions must report the same outlier count: false zeroes the outliers and leaves
        // the inliers, true does the opposite.
        for (const bool keepOutliers : {false, true}) {
            std::vector<float> kept = c.values;
            const std::int64_t outliers =
                OutlierDecomposition::cut(kept, OutlierDecomposition::limits(c.values), keepOutliers);
            EXPECT_EQ(outliers, std::count(c.mask.begin(), c.mask.end(), true));
            for (std::size_t i = 0; i < kept.size(); ++i) {
                // A value survives only when its mask bit matches the side being kept; every other
                // value must read exactly 0.
                EXPECT_EQ(kept[i], c.mask[i] == keepOutliers ? c.values[i] : 0.0f) << i;
            }
        }
    }
}

// The cut against the mask on values whose distance from the mean lies exactly at the limit, on
// both sides of it, NaNs, and every tail length after the groups of four.
TEST(OutlierDecomposition, CutMatchesTheMask) {
    // Lengths 10 to 23 give every remainder after groups of four several times, so each tail
    // length is covered.
    for (std::size_t length = 10; length < 24; ++length) {
        std::vector<float> values(length, 0.0f);
        values[0] = 3.0f;
        values[1] = -3.0f;
        const OutlierDecomposition::Limits limits{0.0, 3.0};  // |±3 - 0| is exactly the limit
        values[2] = std::nextafter(3.0f, 4.0f);
        values[3] = -std::nextafter(3.0f, 4.0f);
        // The NaN, the -0.0 and the plain zeros must all count as inliers; only the two values
        // just past ±3 and the 100 exceed the limit.
        values[4] = std::numeric_limits<float>::quiet_NaN();
        values[length - 1] = 100.0f;
        values[length - 2] = -0.0f;
        for (const bool keepOutliers : {false, true}) {
            std::vector<float> kept = values;
            const std::int64_t outliers = OutlierDecomposition::cut(kept, limits, keepOutliers);
            std::int64_t expected = 0;
            for (std::size_t i = 0; i < length; ++i) {
                const bool outlier = limits.isOutlier(values[i]);
                expected += outlier ? 1 : 0;
                const float want = outlier == keepOutliers ? values[i] : 0.0f;
                // Bits are compared so that -0.0 is told apart from 0.0 and the NaN compares equal
                // to itself.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(kept[i]), std::bit_cast<std::uint32_t>(want)) << i;
            }
            EXPECT_EQ(outliers, expected);
            // Exactly three outliers are expected, so a distance exactly equal to the limit is not
            // an outlier.
            EXPECT_EQ(expected, 3);
        }
    }
}

// Mask bits run from the lowest bit up. Indices 1 and 3 are non-zero, so the mask is bits 1 and 3
// = 0x0A. Negative zero (0x8000) counts as zero and is left out of the values.
TEST(WeightEncoding, SparseKeepsNonZeroValuesInOrder) {
    const std::vector<Float16> values = {Half::fromFloat(0), Half::fromFloat(1.5f), Float16{0x8000},
                                         Half::fromFloat(2)};
    const WeightEncoding::Sparse sparse = WeightEncoding::sparse(values);
    EXPECT_EQ(sparse.mask, (std::vector<std::uint8_t>{0x0A}));
    EXPECT_EQ(sparse.values, (std::vector<Float16>{Half::fromFloat(1.5f), Half::fromFloat(2)}));

    // Nine values need two mask bytes, and the ninth sets bit 0 of the second byte. A NaN counts
    // as non-zero and is kept.
    std::vector<Float16> nine(9, Float16{});
    nine[8] = Half::fromFloat(std::numeric_limits<float>::quiet_NaN());
    const WeightEncoding::Sparse withNaN = WeightEncoding::sparse(nine);
    EXPECT_EQ(withNaN.mask, (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(withNaN.values.size(), 1u);
    EXPECT_TRUE(WeightEncoding::sparse({}).mask.empty());
}

// The expected values fit the norm of a − b divided by the norm of b: zeros against {3, 4} give 5
// / 5 = 1, and a zero reference gives infinity, or 0 when a is zero too.
TEST(RelativeDifference, AgainstTheReference) {
    struct Case {
        std::string name;
        std::vector<float> a;
        std::vector<float> b;
        double expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"empty", {}, {}, 0},
        {"zeros against 3, 4", {0, 0}, {3, 4}, 1},
        {"values against zeros", {1, 2}, {0, 0}, infinity},
        {"zeros against zeros", {0, 0}, {0, 0}, 0},
        {"ten percent", {1.1f, 0}, {1, 0}, std::sqrt(std::pow(static_cast<double>(1.1f) - 1, 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relativeDifference(c.a, c.b), c.expected);
    }
    // Vectors of different lengths are rejected rather than compared.
    EXPECT_THROW(relativeDifference(std::vector<float>{1}, std::vector<float>{}), std::invalid_argument);
}
