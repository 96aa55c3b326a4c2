// Word correspondence between a transcript and recognised words: unique 4-gram anchors, the size
// limit on gaps, the longest increasing chain and the exact edit-alignment trace.
#include <FineTuneData/TranscriptAligner.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FineTuneData {
namespace {

using Words = std::vector<std::string>;
using Matches = std::vector<std::optional<std::int64_t>>;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

Words numbered(const std::string& prefix, int count) {
    Words out;
    for (int i = 0; i < count; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

Words concatenated(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(WordMatchingTests, ShortListsAreEditAligned) {
    EXPECT_EQ(TranscriptAligner::matches({"раз", "два", "три"}, {"раз", "три"}), (Matches{0, std::nullopt, 1}));
    // The trace prefers a substitution to a deletion and an insertion of equal cost.
    EXPECT_EQ(TranscriptAligner::matches({"раз", "два", "три"}, {"раз", "три", "четыре"}),
              (Matches{0, std::nullopt, std::nullopt}));
    // Canonically equivalent spellings are equal words.
    EXPECT_EQ(TranscriptAligner::matches({"и\u0306од"}, {"йод"}), (Matches{0}));
    EXPECT_EQ(TranscriptAligner::matches({}, {"a"}), Matches{});
    EXPECT_EQ(TranscriptAligner::matches({"a"}, {}), (Matches{std::nullopt}));
}

TEST(WordMatchingTests, OnlyUniqueFourGramsAnchorGapsTooLargeToAlign) {
    // 2104 × 2108 words exceed the edit-alignment limit, so only an anchor can match anything.
    const Words gram{"p", "q", "r", "s"};
    const Words a = concatenated({numbered("f", 2100), gram});
    const Words once = concatenated({numbered("g", 2100), gram, numbered("h", 4)});
    const Words twice = concatenated({gram, numbered("g", 2100), gram});

    const Matches anchored = TranscriptAligner::matches(a, once);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(anchored[2100 + k], 2100 + k);
    }
    EXPECT_FALSE(anchored[0].has_value());

    const Matches repeated = TranscriptAligner::matches(a, twice);
    for (const auto& entry : repeated) {
        EXPECT_FALSE(entry.has_value());
    }
}

TEST(WordMatchingTests, AnchorsOutOfOrderKeepTheLongestChainAndGapsAreAligned) {
    // Two unique blocks appear in swapped order; the chain keeps one, and the small gaps around
    // it are still matched word by word.
    const Words blockA = numbered("a", 6);
    const Words blockB = numbered("b", 5);
    const Words first = concatenated({blockA, {"x"}, blockB});
    const Words second = concatenated({blockB, {"x"}, blockA});
    const Matches m = TranscriptAligner::matches(first, second);
    std::optional<std::int64_t> last;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i]) {
            EXPECT_EQ(first[i], second[static_cast<std::size_t>(*m[i])]);
            if (last) {
                EXPECT_GT(*m[i], *last);
            }
            last = m[i];
        }
    }
    EXPECT_EQ(m[0], 6);  // the longer block a is the chain
    EXPECT_EQ(m[5], 11);
}

TEST(WordMatchingTests, LongestIncreasing) {
    struct Case {
        const char* name;
        Pairs pairs;
        Pairs chain;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"single", {{0, 3}}, {{0, 3}}},
        {"an outlier on each side", {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}, {{1, 1}, {2, 2}, {3, 3}}},
        {"equal seconds do not increase", {{0, 1}, {1, 1}, {2, 2}}, {{1, 1}, {2, 2}}},
        {"the later of two equal chains", {{0, 2}, {1, 3}, {2, 0}, {3, 1}}, {{2, 0}, {3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptAligner::longestIncreasing(c.pairs), c.chain);
    }
}

TEST(WordMatchingTests, EditAlignmentFollowsItsTrace) {
    struct Case {
        const char* name;
        Words a;
        Words b;
        Pairs pairs;
    };
    const Case cases[] = {
        {"substitution", {"a", "b", "c"}, {"a", "x", "c"}, {{0, 0}, {2, 2}}},
        {"deletion", {"a", "b", "c"}, {"a", "c"}, {{0, 0}, {2, 1}}},
        {"insertion", {"a", "c"}, {"a", "b", "c"}, {{0, 0}, {1, 2}}},
        {"swapped words prefer two substitutions", {"x", "y"}, {"y", "x"}, {}},
        {"nothing equal", {"a"}, {"b"}, {}},
        {"repeated word matches the later one", {"a"}, {"a", "a"}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptAligner::editAlignment(c.a, c.b), c.pairs);
    }
}

}  // namespace
}  // namespace FineTuneData
