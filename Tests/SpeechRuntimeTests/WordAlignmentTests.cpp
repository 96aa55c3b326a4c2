// Alignment matrix, dynamic time warping against brute force, and grouping tokens into words.
#include <SpeechRuntime/WordAlignment.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

using namespace SpeechRuntime;

namespace {

// The cost of the cheapest monotone path from (0, 0) to (r, c), by plain recursion.
float bruteForce(const Matrix& m, std::size_t r, std::size_t c) {
    float best = std::numeric_limits<float>::infinity();
    if (r == 0 && c == 0) {
        return m.at(0, 0);
    }
    // A monotone path reaches (r, c) from above, from the left or diagonally. The recursion
    // branches three ways, so its cost grows exponentially and suits only the small matrices used
    // below.
    if (r > 0) best = std::min(best, bruteForce(m, r - 1, c));
    if (c > 0) best = std::min(best, bruteForce(m, r, c - 1));
    if (r > 0 && c > 0) best = std::min(best, bruteForce(m, r - 1, c - 1));
    return best + m.at(r, c);
}

// Sums the entries a path visits. The loop runs over rows.size(), so rows and columns must have
// the same length.
float pathCost(const Matrix& m, const WarpingPath& path) {
    float sum = 0;
    for (std::size_t k = 0; k < path.rows.size(); ++k) {
        sum += m.at(path.rows[k], path.columns[k]);
    }
    return sum;
}

// Each id spells a few bytes; undecodable byte runs come out as U+FFFD, as a byte-level BPE
// tokenizer decodes them.
std::string decodeBytes(const std::map<std::int64_t, std::string>& vocabulary, std::span<const std::int64_t> ids) {
    std::string bytes;
    // Token bytes are joined before decoding, so a letter split across tokens, such as 0xD0
    // followed by 0xB8, decodes whole.
    for (std::int64_t id : ids) {
        bytes += vocabulary.at(id);
    }
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Only the lead byte sets the length. Below 0x80 it is one byte, 0xC0 to 0xDF two, 0xE0 to
        // 0xEF three, and 0xF0 up four. A continuation byte from 0x80 to 0xBF in lead position
        // gives 0.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // A stray continuation byte, or a sequence cut short by the end, yields U+FFFD and skips
        // only that byte, so a valid sequence after it still decodes. For example, token 2 alone
        // is 0xD0, which needs two bytes but has one.
        if (length == 0 || i + length > bytes.size()) {
            text += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        text.append(bytes, i, length);
        i += length;
    }
    return text;
}

}  // namespace

TEST(WordAlignment, WarpingFindsTheCheapestMonotonePath) {
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Single-row and single-column shapes allow only a straight path, and every shape is small
    // enough for bruteForce.
    for (const auto& [rows, columns] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1}, {1, 5}, {4, 1}, {3, 4}, {5, 7}, {6, 6}, {7, 3}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        Matrix m{rows, columns, std::vector<float>(rows * columns)};
        for (float& v : m.values) {
            v = value(generator);
        }
        const WarpingPath path = dynamicTimeWarp(m);
        ASSERT_FALSE(path.rows.empty());
        EXPECT_EQ(path.rows.front(), 0u);
        EXPECT_EQ(path.columns.front(), 0u);
        EXPECT_EQ(path.rows.back(), rows - 1);
        EXPECT_EQ(path.columns.back(), columns - 1);
        for (std::size_t k = 1; k < path.rows.size(); ++k) {
            const std::size_t dr = path.rows[k] - path.rows[k - 1];
            const std::size_t dc = path.columns[k] - path.columns[k - 1];
            // The indices are size_t, so a backward step wraps to a huge difference and fails dr
            // <= 1; dr + dc >= 1 rules out staying in place.
            EXPECT_TRUE(dr <= 1 && dc <= 1 && dr + dc >= 1);
        }
        EXPECT_NEAR(pathCost(m, path), bruteForce(m, rows - 1, columns - 1), 1e-5);
    }
    // An empty matrix gives an empty path.
    EXPECT_TRUE(dynamicTimeWarp(Matrix{}).rows.empty());
}

TEST(WordAlignment, AttentionOfTheHeadsGivesTokenEntryTimes) {
    // Three tokens attending to positions 0-9, 10-29 and 30-39 of 40; one head is sharp, the other
    // smeared; positions are 0.02 s apart.
    const std::size_t tokens = 3;
    const std::size_t positions = 40;
    const std::size_t starts[] = {0, 10, 30, 40};
    // Every cell starts at 0.001. Each token's own span gets 0.1 in head 0 and 0.050 to 0.052 in
    // head 1, as p % 3 adds 0, 0.001 or 0.002.
    std::vector<Matrix> heads(2, Matrix{tokens, positions, std::vector<float>(tokens * positions, 0.001f)});
    for (std::size_t t = 0; t < tokens; ++t) {
        for (std::size_t p = starts[t]; p < starts[t + 1]; ++p) {
            heads[0].at(t, p) = 0.1f;
            heads[1].at(t, p) = 0.05f + 0.001f * static_cast<float>(p % 3);
        }
    }
    const Matrix matrix = alignmentMatrix(heads);
    ASSERT_EQ(matrix.rows, tokens);
    ASSERT_EQ(matrix.columns, positions);
    // Warping finds the cheapest path, so negating the alignment makes the strongest attention the
    // lowest cost.
    Matrix cost = matrix;
    for (float& v : cost.values) {
        v = -v;
    }
    // Token 1 enters at position 10 and token 2 at position 30, so at 0.02 s per position their
    // times are 0.20 s and 0.60 s.
    const std::vector<double> times = rowEntryTimes(dynamicTimeWarp(cost), tokens, 0.02);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_NEAR(times[1], 0.20, 1e-9);
    EXPECT_NEAR(times[2], 0.60, 1e-9);
}

TEST(WordAlignment, MedianFilterRemovesASingleSpike) {
    Matrix head{2, 9, std::vector<float>(18, 0.0f)};
    for (std::size_t p = 0; p < 9; ++p) {
        head.at(0, p) = 0.1f;
        head.at(1, p) = 0.2f;
    }
    head.at(0, 4) = 0.9f;  // one position where the first token suddenly dominates
    // The second argument is the filter width. A width of 7 is expected to remove the spike, while
    // a width of 1 below keeps it.
    const Matrix filtered = alignmentMatrix(std::vector<Matrix>{head}, 7);
    // Without the spike every position ranks token 1 above token 0; the filter keeps that.
    for (std::size_t p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        EXPECT_LT(filtered.at(0, p), filtered.at(1, p));
    }
    const Matrix unfiltered = alignmentMatrix(std::vector<Matrix>{head}, 1);
    // With width 1 the spike survives, and 0.9 against 0.2 puts token 0 ahead at position 4.
    EXPECT_GT(unfiltered.at(0, 4), unfiltered.at(1, 4));
}

TEST(WordAlignment, TokensGroupIntoWordsWithPunctuationMerged) {
    // "привет" is split inside the letter "и" (0xD0 0xB8) across tokens 2 and 3.
    const std::map<std::int64_t, std::string> vocabulary{
        {1, " пр"}, {2, "\xD0"}, {3, "\xB8вет"}, {4, ","}, {5, " мир"}, {6, "."}, {7, " «"}, {8, "Да"},
        {9, "»"},   {10, " —"}, {11, " 2024"}, {12, " год"}, {13, "ы"}, {14, "!"}, {15, "?"}, {16, " ("}, {17, " "}, {18, "«"}};
    auto decode = [&](std::span<const std::int64_t> ids) { return decodeBytes(vocabulary, ids); };
    struct Case {
        const char* name;
        std::vector<std::int64_t> tokens;
        std::vector<WordTokens> expected;
    };
    // Tokens 2 and 3 decode into the letter only together, so the expected first word takes ids 1
    // to 4. Trailing ",", ".", "»", "!" and "?" join the word before them, while " —" stays a word
    // of its own.
    const Case cases[] = {
        {"split letter and comma", {1, 2, 3, 4, 5, 6}, {{" привет,", {1, 2, 3, 4}}, {" мир.", {5, 6}}}},
        {"quotes around a word", {7, 8, 9, 6}, {{" «Да».", {7, 8, 9, 6}}}},
        {"dash stays a word", {5, 10, 11, 12, 13, 14, 15}, {{" мир", {5}}, {" —", {10}}, {" 2024", {11}},
                                                            {" годы!?", {12, 13, 14, 15}}}},
        {"opening bracket joins the next word", {5, 16, 8}, {{" мир", {5}}, {" (Да", {16, 8}}}},
        {"a lone space token joins the quoted word after it", {5, 17, 18, 8, 9}, {{" мир", {5}}, {" «Да»", {17, 18, 8, 9}}}},
        {"text starting without a space", {8, 5}, {{"Да", {8}}, {" мир", {5}}}},
        {"no tokens", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is compared whole, word text and token ids together.
        EXPECT_EQ(splitIntoWords(c.tokens, decode), c.expected);
    }
}
