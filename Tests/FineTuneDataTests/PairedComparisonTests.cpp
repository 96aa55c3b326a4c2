/*
 * Checks PairedComparison::compare, which pairs base and candidate clips by id, turns summed
 * errors over summed reference words into WER percentages, and bootstraps an interval for their
 * difference from a SeededRandom stream started at the given seed. It gives no value when nothing
 * pairs, when paired reference words total zero, or with fewer than two resamples. One test
 * rebuilds the bootstrap independently and checks which sorted positions become low and high;
 * others cover pairing, repeatability and the JSON form.
 */
#include "FineTuneData/PairedComparison.hpp"
#include "FineTuneData/SeededRandom.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace FineTuneData;

namespace {

// The third and fourth ScoredClip arguments repeat the reference count and pass false; the tests
// rely only on errors and referenceWords.
ScoredClip clip(const std::string& id, std::int64_t errors, std::int64_t reference) {
    return ScoredClip(id, errors, reference, reference, false);
}

}  // namespace

TEST(PairedComparison, NothingToCompareIsNoValue) {
    const std::vector<ScoredClip> some = {clip("a", 1, 5)};
    // Empty base side, then sides whose ids never match, then a single pair whose reference words
    // are zero.
    EXPECT_FALSE(PairedComparison::compare({}, some, 2000, 20261109));
    EXPECT_FALSE(PairedComparison::compare(some, {clip("b", 1, 5)}, 2000, 20261109));
    EXPECT_FALSE(PairedComparison::compare({clip("a", 0, 0)}, {clip("a", 3, 0)}, 2000, 20261109));
    // Fewer than two resamples have no percentile positions.
    EXPECT_FALSE(PairedComparison::compare(some, some, 1, 20261109));
    EXPECT_FALSE(PairedComparison::compare(some, some, 0, 20261109));
    EXPECT_FALSE(PairedComparison::compare(some, some, -5, 20261109));
}

TEST(PairedComparison, PairingRules) {
    // The zero-reference base clip is left out even though its candidate has errors.
    const auto left = PairedComparison::compare({clip("a", 2, 10), clip("z", 0, 0)},
                                                {clip("a", 1, 10), clip("z", 9, 0)}, 100, 1);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->clips, 1);
    // Only a pairs: base 2 of 10 words is 20%, candidate 1 of 10 is 10%, difference -10 percentage
    // points.
    EXPECT_DOUBLE_EQ(left->baseWER, 20.0);
    EXPECT_DOUBLE_EQ(left->candidateWER, 10.0);
    EXPECT_DOUBLE_EQ(left->difference, -10.0);

    // Two candidates with one id: the first counts. Two base clips with one id: both count.
    const auto dup = PairedComparison::compare({clip("a", 2, 10), clip("a", 4, 10)},
                                               {clip("a", 0, 10), clip("a", 10, 10)}, 100, 1);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->clips, 2);
    // Both base a clips pair with the first candidate a (0 errors): base (2 + 4) / 20 = 30%,
    // candidate 0 / 20 = 0%.
    EXPECT_DOUBLE_EQ(dup->baseWER, 30.0);
    EXPECT_DOUBLE_EQ(dup->candidateWER, 0.0);
}

TEST(PairedComparison, IdenticalSidesGiveZeroEverywhere) {
    const std::vector<ScoredClip> clips = {clip("a", 1, 4), clip("b", 0, 7), clip("c", 3, 9)};
    const auto result = PairedComparison::compare(clips, clips, 2000, 20261109);
    ASSERT_TRUE(result);
    // Errors 1 + 0 + 3 = 4 over 4 + 7 + 9 = 20 words is 20% on both sides; every resample has
    // equal sides, so difference, low and high are all 0.
    EXPECT_EQ(*result, (PairedComparison{3, 400.0 / 20, 400.0 / 20, 0, 0, 0}));
}

// An independent model of the bootstrap: resample r takes outputs r*n+1 ... r*n+n of one stream.
TEST(PairedComparison, PercentilePositionsOfTheSortedDifferences) {
    const std::vector<ScoredClip> base = {clip("a", 5, 10), clip("b", 1, 3), clip("c", 0, 8), clip("d", 7, 12)};
    // The candidate side is in reverse order; pairing by id lines its errors up with base order as
    // {4, 0, 1, 2}.
    const std::vector<ScoredClip> candidate = {clip("d", 2, 12), clip("c", 1, 8), clip("b", 0, 3), clip("a", 4, 10)};
    const std::vector<std::int64_t> candidateErrors = {4, 0, 1, 2};

    for (std::int64_t iterations : {2, 1000, 2000}) {
        SCOPED_TRACE(iterations);
        SeededRandom random(20261109);
        std::vector<double> d;
        for (std::int64_t r = 0; r < iterations; ++r) {
            std::int64_t ref = 0;
            std::int64_t b = 0;
            std::int64_t c = 0;
            for (int k = 0; k < 4; ++k) {
                // Each resample draws n = 4 indices with replacement as next() % 4, taking outputs
                // from the stream in order.
                const auto i = static_cast<std::size_t>(random.next() % 4);
                ref += base[i].referenceWords;
                b += base[i].errors;
                c += candidateErrors[i];
            }
            // Difference in percentage points, with the reference total clamped to at least 1.
            d.push_back(static_cast<double>(c - b) * 100.0 / static_cast<double>(std::max<std::int64_t>(ref, 1)));
        }
        std::sort(d.begin(), d.end());
        const auto result = PairedComparison::compare(base, candidate, iterations, 20261109);
        ASSERT_TRUE(result);
        // Expected positions match floor(0.025·n) and floor(0.975·n) − 1: 25 and 974 for 1000, 50
        // and 1949 for 2000, and 0 and 0 for 2.
        const std::size_t low = iterations == 2 ? 0 : (iterations == 1000 ? 25 : 50);
        const std::size_t high = iterations == 2 ? 0 : (iterations == 1000 ? 974 : 1949);
        EXPECT_EQ(result->low, d[low]);
        EXPECT_EQ(result->high, d[high]);
        EXPECT_LE(result->low, result->high);
    }
}

TEST(PairedComparison, RepeatableAndOrderOnlyMovesTheInterval) {
    std::vector<ScoredClip> base;
    std::vector<ScoredClip> candidate;
    for (int i = 0; i < 40; ++i) {
        base.push_back(clip("c" + std::to_string(i), i % 5, 10 + i % 3));
        candidate.push_back(clip("c" + std::to_string(i), (i * 7) % 4, 10 + i % 3));
    }
    const auto first = PairedComparison::compare(base, candidate, 2000, 20261109);
    // The same inputs and seed must give an identical result, interval included.
    EXPECT_EQ(first, PairedComparison::compare(base, candidate, 2000, 20261109));
    // Reversing the base changes which clip each drawn index picks, so only the interval may move;
    // the totals must not.
    std::reverse(base.begin(), base.end());
    const auto reversed = PairedComparison::compare(base, candidate, 2000, 20261109);
    ASSERT_TRUE(first && reversed);
    EXPECT_EQ(first->clips, reversed->clips);
    EXPECT_EQ(first->baseWER, reversed->baseWER);
    EXPECT_EQ(first->candidateWER, reversed->candidateWER);
    EXPECT_EQ(first->difference, reversed->difference);
}

TEST(PairedComparison, JsonKeysAreExactAndRequired) {
    const PairedComparison value{12, 20.5, 15.25, -5.25, -8.0, -1.5};
    const nlohmann::json json = value;
    // Compact output has sorted keys and writes -8.0 with its trailing zero.
    EXPECT_EQ(Platform::Json::compact(json),
              R"({"baseWER":20.5,"candidateWER":15.25,"clips":12,"difference":-5.25,"high":-1.5,"low":-8.0})");
    EXPECT_EQ(json.get<PairedComparison>(), value);
    // Removing any single key must make the conversion throw Platform::JsonError.
    for (const char* key : {"clips", "baseWER", "candidateWER", "difference", "low", "high"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<PairedComparison>(), Platform::JsonError);
    }
}
