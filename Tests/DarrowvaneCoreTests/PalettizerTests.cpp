/*
 * Checks the palettizer, which replaces fp16 weights with a table of 2^nbits cluster means plus
 * packed per-value indices. It also checks the palettizer's two parts: optimalBoundaries, which
 * cuts sorted weighted values into contiguous clusters of least weighted squared error, and
 * pack/unpack, which store the indices low bit first in a byte stream. On small inputs the
 * boundaries are held to a brute-force search over every cut. On larger inputs they are held to a
 * reference divide-and-conquer evaluation that must choose the very same ends, ties included. The
 * helpers in the anonymous namespace only compute expected values and costs.
 */
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "DarrowvaneCore/Palettizer.hpp"

using Platform::Float16;
namespace Half = Platform::Half;

using namespace DarrowvaneCore;

namespace {

// Converts each double with Half::fromDouble, keeping the order given.
std::vector<Float16> halves(std::initializer_list<double> values) {
    std::vector<Float16> result;
    for (const double value : values) {
        result.push_back(Half::fromDouble(value));
    }
    return result;
}

// Widens each value to float, so table entries compare directly with the decimal expectations.
std::vector<float> widened(const std::vector<Float16>& values) {
    std::vector<float> result;
    for (const Float16 value : values) {
        result.push_back(Half::toFloat(value));
    }
    return result;
}

// Weighted squared deviation of one cluster from its weighted mean, computed directly.
double clusterCost(const std::vector<double>& x, const std::vector<double>& w, std::size_t begin, std::size_t end) {
    double weight = 0;
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        weight += w[i];
        sum += w[i] * x[i];
    }
    // Every cut passed in has non-empty clusters whose weights are positive, so this division is
    // defined.
    const double mean = sum / weight;
    double cost = 0;
    for (std::size_t i = begin; i < end; ++i) {
        cost += w[i] * (x[i] - mean) * (x[i] - mean);
    }
    return cost;
}

// Sums the cost of each cluster. Each end index closes one cluster and starts the next, so the
// list must end at n to cover every value.
double partitionCost(const std::vector<double>& x, const std::vector<double>& w,
                     const std::vector<std::int32_t>& ends) {
    double cost = 0;
    std::size_t begin = 0;
    for (const std::int32_t end : ends) {
        cost += clusterCost(x, w, begin, static_cast<std::size_t>(end));
        begin = static_cast<std::size_t>(end);
    }
    return cost;
}

// Every cut of n values into k non-empty contiguous clusters, as lists of end indices.
void allCuts(std::int32_t n, std::int32_t k, std::vector<std::int32_t>& current,
             std::vector<std::vector<std::int32_t>>& out) {
    // The next cluster begins where the last chosen one ended, or at 0 for the first.
    const std::int32_t begin = current.empty() ? 0 : current.back();
    // With k - 1 ends chosen, the last cluster must run to n, so the cut is recorded and then
    // undone.
    if (static_cast<std::int32_t>(current.size()) == k - 1) {
        current.push_back(n);
        out.push_back(current);
        current.pop_back();
        return;
    }
    const std::int32_t remaining = k - static_cast<std::int32_t>(current.size());
    // The bound leaves one value for each of the remaining - 1 clusters after this one. For n = 3
    // and k = 2, this yields {1, 3} and {2, 3}.
    for (std::int32_t end = begin + 1; end <= n - (remaining - 1); ++end) {
        current.push_back(end);
        allCuts(n, k, current, out);
        current.pop_back();
    }
}

}  // namespace

TEST(Palettizer, SmallExamples) {
    struct Case {
        std::string name;
        std::vector<Float16> values;
        int nbits;
        std::vector<float> lut;
        std::vector<std::uint8_t> indices;
    };
    // Indices pack low bit first. {1, 2, 3, 10} maps to 0, 0, 0, 1, which sets only bit 3, hence
    // 0x08. For {1, 2, 3} both cuts cost 0.5, and the one with the smaller first cluster is kept,
    // giving means 1 and 2.5 and indices 0, 1, 1, that is 0x06. Five values in eight entries fill
    // five means in ascending order and leave the rest 0. Their indices 4, 0, 3, 1, 2, at 3 bits
    // each, give 0xC4 and 0x22.
    const Case cases[] = {
        {"outlier gets its own cluster", halves({1, 2, 3, 10}), 1, {2, 10}, {0x08}},
        {"equal cuts: the smaller split wins", halves({1, 2, 3}), 1, {1, 2.5}, {0x06}},
        {"repeated value", halves({1, 1, 2}), 1, {1, 2}, {0x04}},
        {"both zeros share a cluster", {Float16{0x0000}, Float16{0x8000}, Half::fromDouble(1)}, 1, {0, 1}, {0x04}},
        {"fewer values than table entries", halves({5, -1, 3, 0.5, 2}), 3, {-1, 0.5, 2, 3, 5, 0, 0, 0}, {0xC4, 0x22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Palettizer::Result result = Palettizer::palettize(c.values, c.nbits);
        EXPECT_EQ(widened(result.lut), c.lut);
        EXPECT_EQ(result.indices, c.indices);
    }
}

TEST(Palettizer, FewDistinctValuesAreReproducedExactly) {
    std::mt19937_64 random(7);
    // There are at most eight distinct values, and the two zeros compare equal. They fit in any
    // table of 3 or more bits, so each value gets a cluster of its own whose mean is the value
    // itself.
    const std::vector<Float16> palette = {Float16{0x0000},          Float16{0x8000},         Half::fromDouble(-3.5),
                                          Half::fromDouble(0.0001), Half::fromDouble(65504), Half::fromDouble(-65504),
                                          Half::fromDouble(1e-7),   Half::fromDouble(42)};
    std::vector<Float16> values(1000);
    for (Float16& value : values) {
        value = palette[random() % palette.size()];
    }
    for (int nbits = 3; nbits <= 8; ++nbits) {
        SCOPED_TRACE(nbits);
        const Palettizer::Result result = Palettizer::palettize(values, nbits);
        // The table always has 2^nbits entries, even when fewer clusters are filled.
        ASSERT_EQ(result.lut.size(), std::size_t{1} << nbits);
        // unpack is given the count because the last byte may hold padding bits.
        const auto indices = Palettizer::unpack(result.indices, nbits, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A cluster's mean is summed from +0, so negative zero comes back as positive zero.
            ASSERT_EQ(Half::toFloat(result.lut[indices[i]]), Half::toFloat(values[i])) << i;
        }
    }
}

TEST(Palettizer, ClustersAreContiguousAndTableAscending) {
    std::mt19937_64 random(11);
    // 20000 narrow normal draws rounded to half precision repeat many values.
    std::normal_distribution<double> normal(0, 0.02);
    std::vector<Float16> values(20000);
    for (Float16& value : values) {
        value = Half::fromDouble(normal(random));
    }
    for (const int nbits : {1, 2, 4, 6}) {
        SCOPED_TRACE(nbits);
        const Palettizer::Result result = Palettizer::palettize(values, nbits);
        const auto lut = widened(result.lut);
        // Means of contiguous clusters of sorted values come out in ascending order in the table.
        EXPECT_TRUE(std::is_sorted(lut.begin(), lut.end()));
        // The optimum gives every value a cluster whose mean is as near as any other mean
        // (up to the rounding of the means to half precision).
        const auto indices = Palettizer::unpack(result.indices, nbits, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float value = Half::toFloat(values[i]);
            const float own = std::fabs(value - lut[indices[i]]);
            for (const float mean : lut) {
                ASSERT_LE(own, std::fabs(value - mean) + 1e-6f) << i;
            }
        }
    }
}

TEST(Palettizer, RejectsValuesOutsideItsDomain) {
    const auto infinity = Half::fromDouble(std::numeric_limits<double>::infinity());
    const auto notANumber = Half::fromDouble(std::numeric_limits<double>::quiet_NaN());
    // nbits must lie in 1..8, the input must not be empty, and every value must be finite.
    EXPECT_THROW(Palettizer::palettize(halves({1}), 0), std::invalid_argument);
    EXPECT_THROW(Palettizer::palettize(halves({1}), 9), std::invalid_argument);
    EXPECT_THROW(Palettizer::palettize({}, 4), std::invalid_argument);
    EXPECT_THROW(Palettizer::palettize(std::vector<Float16>{Half::fromDouble(1), infinity}, 4), std::invalid_argument);
    EXPECT_THROW(Palettizer::palettize(std::vector<Float16>{notANumber}, 4), std::invalid_argument);
}

TEST(OptimalBoundaries, EqualsBruteForceOnSeededSmallCases) {
    std::mt19937_64 random(20261109);
    int uniqueChecked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        // With n in 1..10 and k in 1..n, the number of cuts, n - 1 choose k - 1, stays small
        // enough to enumerate.
        const auto n = static_cast<std::int32_t>(1 + random() % 10);
        const auto k = static_cast<std::int32_t>(1 + random() % static_cast<std::uint64_t>(n));
        // Half the trials draw from a few integers with integer weights, so ties occur.
        const bool coarse = trial % 2 == 0;
        std::vector<double> x(static_cast<std::size_t>(n));
        std::vector<double> w(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            // Fine values take 53 random bits scaled into [0, 1) and mapped onto [-10, 10), and
            // fine weights lie in [0.25, 4.25).
            x[i] = coarse ? static_cast<double>(random() % 5)
                          : std::ldexp(static_cast<double>(random() >> 11), -53) * 20 - 10;
            w[i] = coarse ? static_cast<double>(1 + random() % 3)
                          : 0.25 + std::ldexp(static_cast<double>(random() >> 11), -53) * 4;
        }
        // Only x is sorted; optimalBoundaries takes the values in the order given and pairs weight
        // i with value i.
        std::sort(x.begin(), x.end());

        const auto ends = Palettizer::optimalBoundaries(x, w, k);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(ends.back(), n);
        for (std::size_t i = 0; i < ends.size(); ++i) {
            // The ends must strictly increase, so no cluster is empty.
            EXPECT_GT(ends[i], i == 0 ? 0 : ends[i - 1]);
        }

        std::vector<std::vector<std::int32_t>> cuts;
        std::vector<std::int32_t> current;
        allCuts(n, k, current, cuts);
        double best = std::numeric_limits<double>::infinity();
        double secondBest = best;
        std::vector<std::int32_t> bestCut;
        // An equal cost falls through to the else branch, so a tie with the best sets secondBest
        // equal to best and skips the exact comparison.
        for (const auto& cut : cuts) {
            const double cost = partitionCost(x, w, cut);
            if (cost < best) {
                secondBest = best;
                best = cost;
                bestCut = cut;
            } else if (cost < secondBest) {
                secondBest = cost;
            }
        }
        const double found = partitionCost(x, w, ends);
        // The cut found must cost no more than the brute-force best, up to a relative rounding
        // margin.
        EXPECT_LE(found, best + 1e-9 * (1 + best));
        // The ends are compared only when the best cut is unique by a clear margin, since equal
        // optima may be broken either way here.
        if (secondBest > best + 1e-6 * (1 + best)) {
            EXPECT_EQ(ends, bestCut);
            ++uniqueChecked;
        }
    }
    // Requires enough unique optima that the exact comparison is not vacuous.
    EXPECT_GT(uniqueChecked, 150);
}

// The programme one candidate at a time exactly as specified, to hold any faster evaluation of
// the candidates to the very same ends.
std::vector<std::int32_t> boundariesOneByOne(const std::vector<double>& x, const std::vector<double>& w, int k) {
    const auto n = static_cast<std::int32_t>(x.size());
    // Prefix sums of weight, weighted value and weighted square, with Q evaluated as x * (w * x),
    // make any range's cost a constant-time difference.
    std::vector<double> W(x.size() + 1, 0.0), X(x.size() + 1, 0.0), Q(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        W[i + 1] = W[i] + w[i];
        X[i + 1] = X[i] + w[i] * x[i];
        Q[i + 1] = Q[i] + x[i] * (w[i] * x[i]);
    }
    // The cost of the range [j, m) is the weighted sum of squares minus the sum squared over the
    // weight. A range with no positive weight costs 0, and a negative result from rounding is
    // clamped to 0. For x = {1, 2} with weights 1: Q = 5, sum = 3, weight = 2, so the cost is 5 -
    // 4.5 = 0.5.
    const auto cost = [&](std::int32_t j, std::int32_t m) {
        const double weight = W[m] - W[j];
        if (!(weight > 0)) {
            return 0.0;
        }
        const double sum = X[m] - X[j];
        const double result = (Q[m] - Q[j]) - sum * sum / weight;
        return result > 0 ? result : 0.0;
    };
    std::vector<double> previous(x.size() + 1), next;
    // Row 0 holds the cost of putting the first m values into one cluster.
    for (std::int32_t m = 0; m <= n; ++m) {
        previous[m] = cost(0, m);
    }
    std::vector<std::vector<std::int32_t>> splits;
    // Each row adds one cluster. next[m] becomes the least cost of splitting the first m values
    // into row + 1 clusters, and split[m] records where the last of those clusters begins.
    for (std::int32_t row = 1; row < k; ++row) {
        next.assign(x.size() + 1, std::numeric_limits<double>::infinity());
        std::vector<std::int32_t> split(x.size() + 1, 0);
        const std::function<void(std::int32_t, std::int32_t, std::int32_t, std::int32_t)> solve =
            [&](std::int32_t lo, std::int32_t hi, std::int32_t optLo, std::int32_t optHi) {
                if (hi < lo) {
                    return;
                }
                // Solves the middle end first and then the two halves, relying on the best split
                // not decreasing as m grows. Ends below mid search only up to bestSplit, and ends
                // above it search only from bestSplit.
                const std::int32_t mid = (lo + hi) / 2;
                double best = std::numeric_limits<double>::infinity();
                std::int32_t bestSplit = optLo;
                for (std::int32_t j = optLo; j <= std::min(optHi, mid - 1); ++j) {
                    const double candidate = previous[j] + cost(j, mid);
                    // Strict less-than keeps the smallest split among equal candidates, the tie
                    // rule that optimalBoundaries is held to.
                    if (candidate < best) {
                        best = candidate;
                        bestSplit = j;
                    }
                }
                next[mid] = best;
                split[mid] = bestSplit;
                solve(lo, mid - 1, optLo, bestSplit);
                solve(mid + 1, hi, bestSplit, optHi);
            };
        // row + 1 clusters need at least row + 1 values. The last cluster starts at row or later,
        // so each earlier cluster has a value, and a split of at most n - 1 leaves the last
        // cluster non-empty.
        solve(row + 1, n, row, n - 1);
        splits.push_back(split);
        std::swap(previous, next);
    }
    std::vector<std::int32_t> ends(static_cast<std::size_t>(k));
    std::int32_t end = n;
    // Walks back from n. Each row's split gives where its last cluster begins, which is also the
    // previous cluster's end, and whatever remains after the walk is the first cluster's end.
    for (std::int32_t row = k - 1; row >= 1; --row) {
        ends[row] = end;
        end = splits[row - 1][end];
    }
    ends[0] = end;
    return ends;
}

TEST(OptimalBoundaries, SameEndsAsOneCandidateAtATime) {
    std::mt19937_64 random(17);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        // n runs from 50 to 3049, and k = 256 is tried only when n allows it, because
        // optimalBoundaries refuses k > n.
        const std::size_t n = 50 + random() % 3000;
        const bool coarse = trial % 3 == 0;  // few values with integer weights: many equal costs
        std::vector<double> x(n), w(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = coarse ? static_cast<double>(random() % 40) : std::ldexp(static_cast<double>(random() >> 11), -53);
            // Coarse weights include 0, so ranges with no weight and their zero cost are
            // exercised.
            w[i] = coarse ? static_cast<double>(random() % 4) : 1 + static_cast<double>(random() % 1000);
        }
        std::sort(x.begin(), x.end());
        for (const int k : {2, 3, 16, 256}) {
            if (static_cast<std::size_t>(k) <= n) {
                // The comparison is exact: both the optimum and the choice among equal costs must
                // agree.
                EXPECT_EQ(Palettizer::optimalBoundaries(x, w, k), boundariesOneByOne(x, w, k)) << k;
            }
        }
    }
}

TEST(OptimalBoundaries, OneClusterAndOneClusterPerValue) {
    const std::vector<double> x = {1, 2, 4, 8};
    const std::vector<double> w = {1, 1, 1, 1, 99};  // the extra weight is ignored
    // k = 1 gives one cluster ending at n, and k = n gives one value per cluster.
    EXPECT_EQ(Palettizer::optimalBoundaries(x, w, 1), (std::vector<std::int32_t>{4}));
    EXPECT_EQ(Palettizer::optimalBoundaries(x, w, 4), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // k must lie in 1..n, and a weight list shorter than the values is refused.
    EXPECT_THROW(Palettizer::optimalBoundaries(x, w, 0), std::invalid_argument);
    EXPECT_THROW(Palettizer::optimalBoundaries(x, w, 5), std::invalid_argument);
    EXPECT_THROW(Palettizer::optimalBoundaries(x, std::vector<double>{1, 1}, 2), std::invalid_argument);
}

TEST(BitPacking, Examples) {
    // {1, 2, 3} at 2 bits is 1 | 2 << 2 | 3 << 4 = 0x39, and {5, 10} at 4 bits is 5 | 10 << 4 =
    // 0xA5.
    EXPECT_EQ(Palettizer::pack(std::vector<std::uint8_t>{1, 2, 3}, 2), (std::vector<std::uint8_t>{0x39}));
    EXPECT_EQ(Palettizer::pack(std::vector<std::uint8_t>{5, 10}, 4), (std::vector<std::uint8_t>{0xA5}));
    EXPECT_EQ(Palettizer::unpack(std::vector<std::uint8_t>{0x39}, 2, 3), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Palettizer::unpack(std::vector<std::uint8_t>{0xA5}, 4, 2), (std::vector<std::uint8_t>{5, 10}));
    // Bits above the width are dropped.
    EXPECT_EQ(Palettizer::pack(std::vector<std::uint8_t>{0xFF, 0x00, 0xFE}, 1), (std::vector<std::uint8_t>{0x01}));
    // Packing no elements gives no bytes.
    EXPECT_TRUE(Palettizer::pack({}, 3).empty());
}

TEST(BitPacking, RoundTripsForEveryWidth) {
    std::mt19937_64 random(3);
    for (int nbits = 1; nbits <= 8; ++nbits) {
        // Counts just around one byte (7, 8 and 9 values) and a long odd count exercise partial
        // last bytes.
        for (const std::size_t count : {1u, 7u, 8u, 9u, 1001u}) {
            SCOPED_TRACE(std::to_string(nbits) + " bits, " + std::to_string(count) + " values");
            std::vector<std::uint8_t> elements(count);
            for (auto& element : elements) {
                element = static_cast<std::uint8_t>(random() & ((1u << nbits) - 1));
            }
            const auto packed = Palettizer::pack(elements, nbits);
            // The stream takes ceil(count * nbits / 8) bytes; for example, 9 values at 3 bits are
            // 27 bits, so 4 bytes.
            ASSERT_EQ(packed.size(), (count * static_cast<std::size_t>(nbits) + 7) / 8);
            // Stream bit s is bit s mod 8 of byte s / 8, each element low bit first.
            for (std::size_t e = 0; e < count; ++e) {
                for (int k = 0; k < nbits; ++k) {
                    const std::size_t s = e * static_cast<std::size_t>(nbits) + static_cast<std::size_t>(k);
                    ASSERT_EQ((packed[s / 8] >> (s % 8)) & 1, (elements[e] >> k) & 1);
                }
            }
            EXPECT_EQ(Palettizer::unpack(packed, nbits, count), elements);
        }
    }
}

TEST(BitPacking, RejectsBadWidthsAndShortStreams) {
    EXPECT_THROW(Palettizer::pack(std::vector<std::uint8_t>{1}, 0), std::invalid_argument);
    EXPECT_THROW(Palettizer::unpack(std::vector<std::uint8_t>{1}, 9, 1), std::invalid_argument);
    // Three 3-bit values need 9 bits but one byte holds only 8, so the short stream is refused;
    // two values need only 6 bits.
    EXPECT_THROW(Palettizer::unpack(std::vector<std::uint8_t>{0x39}, 3, 3), std::invalid_argument);
    EXPECT_EQ(Palettizer::unpack(std::vector<std::uint8_t>{0x39}, 3, 2).size(), 2u);
}
