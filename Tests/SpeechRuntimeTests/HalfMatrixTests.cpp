// Weights held as halves give back exactly the values they were made from, also values that are
// not halves (an inlier plus an outlier) and sums beyond the halves' range, in widened copies, in
// selected rows and in products with one row and with many, whether wide rows are kept in panels or not.
#include "SpeechRuntime/HalfMatrix.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace SpeechRuntime;

namespace {

// Mostly halves, with some values that need more bits than a half has and some beyond its range.
std::vector<float> weightValues(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<float> values(count);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float half = Platform::Half::toFloat(Platform::Half::fromFloat(normal(random) * 0.05f));
        values[i] = half;
        if (i % 97 == 5) {
            values[i] = half + 0.000123f;  // palette entry plus outlier
        } else if (i % 1009 == 7) {
            values[i] = std::copysign(65504.0f + 3000.5f, half);
        }
    }
    return values;
}

torch::Tensor reference(const std::vector<float>& values, std::int64_t rows, std::int64_t columns) {
    return torch::from_blob(const_cast<float*>(values.data()), {rows, columns}).to(torch::kDouble);
}

}  // namespace

TEST(HalfMatrix, KeepsEveryValueExactly) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::int64_t columns;
    };
    // Rows of 21 values are kept row-major; rows of 3001 in panels, the last one narrower.
    for (const Case& c : {Case{{40, 3, 7}, 21}, Case{{40, 1, 3001}, 3001}}) {
        SCOPED_TRACE(c.columns);
        const std::vector<float> values = weightValues(static_cast<std::size_t>(40 * c.columns), 1);
        const HalfMatrix matrix(values, c.shape);
        EXPECT_EQ(matrix.rows(), 40);
        EXPECT_EQ(matrix.columns(), c.columns);
        EXPECT_LT(matrix.bytes(), values.size() * 3);  // halves and a few corrections

        const torch::Tensor widened = matrix.widened();
        ASSERT_EQ(widened.sizes(), c.shape);
        EXPECT_TRUE(torch::equal(widened, torch::from_blob(const_cast<float*>(values.data()), c.shape)));

        const torch::Tensor all = reference(values, 40, c.columns).to(torch::kFloat);
        EXPECT_TRUE(torch::equal(matrix.rowRange(5, 30), all.narrow(0, 5, 30)));
        const std::vector<std::int64_t> ids{39, 0, 5, 5, 12};
        EXPECT_TRUE(torch::equal(matrix.selectRows(ids), all.index_select(0, torch::tensor(ids))));
        EXPECT_THROW(matrix.rowRange(30, 11), std::out_of_range);
        EXPECT_THROW(matrix.selectRows(std::vector<std::int64_t>{40}), std::out_of_range);
        EXPECT_THROW(HalfMatrix(values, {41, c.columns}), std::invalid_argument);
    }
}

TEST(HalfMatrix, ASourceIsAskedForItsValuesAPieceAtATime) {
    // Rows of 3001 values, kept in panels, with corrections, over several pieces.
    const std::vector<float> values = weightValues(60 * 3001, 4);
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    const HalfMatrix matrix({60, 3001}, [&](std::size_t first, std::span<float> out) {
        asked.emplace_back(first, out.size());
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
    });
    ASSERT_GT(asked.size(), 1u);
    std::size_t next = 0;
    for (const auto& [first, count] : asked) {
        EXPECT_EQ(first, next);
        EXPECT_EQ(first % 8, 0u);
        EXPECT_LE(count, std::size_t{1} << 16);
        next = first + count;
    }
    EXPECT_EQ(next, values.size());
    EXPECT_TRUE(torch::equal(matrix.widened(), torch::from_blob(const_cast<float*>(values.data()), {60, 3001})));
    EXPECT_EQ(matrix.bytes(), HalfMatrix(values, {60, 3001}).bytes());
}

TEST(HalfMatrix, ProductsUseTheExactValues) {
    struct Case {
        const char* name;
        std::int64_t rows, columns, inputRows;
    };
    const Case cases[] = {
        {"one row, matrix-vector", 300, 129, 1},
        {"one row, matrix-vector over panels", 70, 4001, 1},
        {"many rows, one widened block", 300, 129, 6},
        {"many rows, widened block by block from panels", 2100, 4001, 3},  // over 8 Mi values
    };
    torch::manual_seed(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> values = weightValues(static_cast<std::size_t>(c.rows * c.columns), 2);
        const HalfMatrix matrix(values, {c.rows, c.columns});
        const torch::Tensor x = torch::randn({c.inputRows, c.columns});
        const torch::Tensor bias = torch::randn({c.rows});
        const torch::Tensor expected =
            torch::addmm(bias.to(torch::kDouble), x.to(torch::kDouble), reference(values, c.rows, c.columns).t());
        const torch::Tensor product = matrix.multiply(x, bias);
        ASSERT_EQ(product.sizes(), expected.sizes());
        const double scale = torch::matmul(x.abs().to(torch::kDouble), reference(values, c.rows, c.columns).abs().t())
                                 .max()
                                 .item<double>();
        EXPECT_LT((product.to(torch::kDouble) - expected).abs().max().item<double>(), 1e-5 * scale);
        // Leading dimensions pass through; no bias adds nothing.
        const torch::Tensor unbiased = matrix.multiply(x.unsqueeze(0));
        ASSERT_EQ(unbiased.sizes(), (std::vector<std::int64_t>{1, c.inputRows, c.rows}));
        EXPECT_LT((unbiased[0].to(torch::kDouble) - (expected - bias.to(torch::kDouble))).abs().max().item<double>(),
                  1e-5 * scale);
    }
}
