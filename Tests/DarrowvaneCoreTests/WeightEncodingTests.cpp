#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "DarrowvaneCore/OutlierDecomposition.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"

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
    }
}

TEST(WeightEncoding, SparseKeepsNonZeroValuesInOrder) {
    const std::vector<Float16> values = {Half::fromFloat(0), Half::fromFloat(1.5f), Float16{0x8000},
                                         Half::fromFloat(2)};
    const WeightEncoding::Sparse sparse = WeightEncoding::sparse(values);
    EXPECT_EQ(sparse.mask, (std::vector<std::uint8_t>{0x0A}));
    EXPECT_EQ(sparse.values, (std::vector<Float16>{Half::fromFloat(1.5f), Half::fromFloat(2)}));

    std::vector<Float16> nine(9, Float16{});
    nine[8] = Half::fromFloat(std::numeric_limits<float>::quiet_NaN());
    const WeightEncoding::Sparse withNaN = WeightEncoding::sparse(nine);
    EXPECT_EQ(withNaN.mask, (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(withNaN.values.size(), 1u);
    EXPECT_TRUE(WeightEncoding::sparse({}).mask.empty());
}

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
    EXPECT_THROW(relativeDifference(std::vector<float>{1}, std::vector<float>{}), std::invalid_argument);
}
