/*
 * Fixes the exact output streams of SeededRandom, so that anything derived from a seed reproduces
 * from run to run. The streams covered are raw 64-bit draws, bounded integer draws, shuffles, and
 * floating draws over half-open and closed ranges. Every draw advances one public state field, and
 * the tests compare that field directly to check how many outputs a call consumes. Pinned vectors
 * tie the bounded draw and the shuffle to their current arithmetic, so changing either breaks
 * them.
 */
#include "FineTuneData/SeededRandom.hpp"

#include <gtest/gtest.h>

#include <numeric>

using FineTuneData::SeededRandom;

TEST(SeededRandom, SplitMix64PublishedOutputs) {
    SeededRandom random(0);
    // The first two raw outputs for seed 0; any change to the state step or the mixing shows up
    // here first.
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
}

TEST(SeededRandom, BoundedDrawDiffersFromRemainder) {
    SeededRandom bounded(20261109);
    std::vector<std::uint64_t> draws;
    for (int i = 0; i < 5; ++i) {
        draws.push_back(bounded.next(std::uint64_t{10}));
    }
    // Bounded draws from one seed, pinned.
    EXPECT_EQ(draws, (std::vector<std::uint64_t>{6, 3, 3, 3, 5}));

    SeededRandom remainder(20261109);
    std::vector<std::uint64_t> remainders;
    for (int i = 0; i < 5; ++i) {
        remainders.push_back(remainder.next() % 10);
    }
    // Plain remainders of the same raw stream start 9, 9 where the bounded draw gives 6, 3, so
    // next(bound) is not a remainder of next().
    EXPECT_EQ(remainders, (std::vector<std::uint64_t>{9, 9, 3, 4, 5}));
}

TEST(SeededRandom, ShuffleVectorAndDrawCount) {
    SeededRandom random(20261109);
    std::vector<int> list(10);
    std::iota(list.begin(), list.end(), 0);
    random.shuffle(list);
    // The order of 0..9 after one shuffle with this seed, pinned.
    EXPECT_EQ(list, (std::vector<int>{6, 4, 5, 2, 7, 3, 9, 0, 1, 8}));

    // Shuffling zero or one element draws nothing, so the state stays at its seed of 7.
    for (std::size_t size : {0u, 1u}) {
        SeededRandom untouched(7);
        std::vector<int> small(size, 1);
        untouched.shuffle(small);
        EXPECT_EQ(untouched.state, 7u);
    }
}

TEST(SeededRandom, BoundedDrawsRejectInTheLowZone) {
    // With bound 2^63 + 1 almost half of all outputs fall in the rejection zone; the draw must still
    // land below the bound and consume one output per try.
    SeededRandom random(1);
    const std::uint64_t bound = (std::uint64_t{1} << 63) + 1;
    for (int i = 0; i < 200; ++i) {
        EXPECT_LT(random.next(bound), bound);
    }
    SeededRandom small(3);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LT(small.next(std::uint32_t{3}), 3u);
        // A bound of 1 always yields 0 and must still end, however the rejection works.
        EXPECT_EQ(small.next(std::uint64_t{1}), 0u);
    }
}

TEST(SeededRandom, FloatingDrawsStayInTheirRanges) {
    SeededRandom random(20261109);
    for (int i = 0; i < 10000; ++i) {
        const double d = random.doubleBelow(0, 1);
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
        // The lower bound 2^-23 keeps the value above zero; the synthetic-noise test below draws
        // its logarithm's argument the same way.
        const float f = random.floatBelow(0x1p-23f, 1.0f);
        EXPECT_GE(f, 0x1p-23f);
        EXPECT_LT(f, 1.0f);
        const double c = random.doubleThrough(2, 30);
        EXPECT_GE(c, 2.0);
        EXPECT_LE(c, 30.0);
        const float g = random.floatThrough(-50.0f, -20.0f);
        EXPECT_GE(g, -50.0f);
        EXPECT_LE(g, -20.0f);
    }
    // A range of one point is allowed for the closed draws.
    EXPECT_EQ(random.doubleThrough(5, 5), 5.0);
    EXPECT_EQ(random.floatThrough(-3.0f, -3.0f), -3.0f);
}

TEST(SeededRandom, ClosedDoubleDrawEnds) {
    const std::uint64_t top = std::uint64_t{1} << 53;
    // Steps run from 0 to 2^53 inclusive, which is how the closed draw reaches its top: step 0
    // gives 2, 2^53 gives exactly 30, and 2^53 - 1 gives the double just below 30.
    EXPECT_EQ(SeededRandom::doubleThroughStep(2, 30, top), 30.0);
    EXPECT_EQ(SeededRandom::doubleThroughStep(2, 30, top - 1), 29.999999999999996);
    EXPECT_EQ(SeededRandom::doubleThroughStep(2, 30, 0), 2.0);
}

TEST(SeededRandom, SameSeedRepeatsEveryDraw) {
    // Builds every kind of draw in a fixed order and returns the values with the final state; two
    // runs must agree on both.
    auto run = [] {
        SeededRandom random(20261109);
        std::vector<double> values;
        std::vector<int> list(50);
        std::iota(list.begin(), list.end(), 0);
        random.shuffle(list);
        for (int v : list) {
            values.push_back(v);
        }
        values.push_back(static_cast<double>(random.integer(17)));
        values.push_back(random.doubleThrough(3, 30));
        values.push_back(random.floatThrough(-70.0f, -50.0f));
        values.push_back(random.doubleBelow(0, 1));
        values.push_back(random.floatBelow(0, 1));
        return std::make_pair(values, random.state);
    };
    EXPECT_EQ(run(), run());
}
