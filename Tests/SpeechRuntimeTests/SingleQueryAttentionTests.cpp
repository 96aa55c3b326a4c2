// One query position's attention against the batched torch form it replaces, over widths that leave
// the eight-lane sums partly filled and caches only partly used.
#include "SpeechRuntime/SingleQueryAttention.hpp"

#include <gtest/gtest.h>

using SpeechRuntime::attendSingleQuery;

TEST(SingleQueryAttention, MatchesTheBatchedProductAndSoftmax) {
    struct Case {
        std::int64_t heads, capacity, positions, width;
    };
    // Widths 1, 13, 64 and 8 fill the eight-lane sums as 1, 8 + 5, eight full lanes and one full
    // lane. 7 of 10, 1500 of 1500 and 5 of 448 positions use part or all of the cache.
    for (const Case c : {Case{1, 1, 1, 1}, Case{3, 10, 7, 13}, Case{20, 1500, 1500, 64}, Case{4, 448, 5, 8}}) {
        SCOPED_TRACE(testing::Message() << c.heads << " heads, " << c.positions << " of " << c.capacity << " positions, "
                                        << c.width << " wide");
        // The seed combines heads and width, e.g. 3 * 1000 + 13 = 3013, so each case draws its own
        // reproducible tensors.
        torch::manual_seed(c.heads * 1000 + c.width);
        const torch::Tensor query = torch::randn({1, c.heads * c.width});
        const torch::Tensor keys = torch::randn({c.heads, c.capacity, c.width});
        const torch::Tensor values = torch::randn({c.heads, c.capacity, c.width});
        const double scale = 1.0 / std::sqrt(static_cast<double>(c.width));

        const auto attended = attendSingleQuery(query, keys, values, c.positions, scale);

        // The reference runs in double, with the query viewed as one row of width values per head.
        const torch::Tensor q = query.view({c.heads, 1, c.width}).to(torch::kDouble);
        // Only the first positions cache rows enter the reference, so any use of the slots past
        // them would show up as a mismatch.
        const torch::Tensor k = keys.narrow(1, 0, c.positions).to(torch::kDouble);
        const torch::Tensor v = values.narrow(1, 0, c.positions).to(torch::kDouble);
        const torch::Tensor probabilities = torch::softmax(torch::matmul(q, k.transpose(1, 2)) * scale, -1);
        const torch::Tensor output = torch::matmul(probabilities, v).reshape({1, -1});
        // The reference probabilities have shape [heads, 1, positions]; squeeze(1) makes them
        // [heads, positions] for the comparison.
        EXPECT_TRUE(torch::allclose(attended.probabilities.to(torch::kDouble), probabilities.squeeze(1), 1e-5, 1e-6));
        // The reshape gives [1, heads * width], the query's own layout.
        EXPECT_TRUE(torch::allclose(attended.output.to(torch::kDouble), output, 1e-5, 1e-5));
    }
}

TEST(SingleQueryAttention, RefusesMismatchedShapes) {
    const torch::Tensor keys = torch::zeros({2, 4, 8});
    // 15 query values cannot split into 2 heads of width 8.
    EXPECT_THROW(attendSingleQuery(torch::zeros({1, 15}), keys, keys, 4, 1.0), std::invalid_argument);
    // 5 positions exceed the cache capacity of 4.
    EXPECT_THROW(attendSingleQuery(torch::zeros({1, 16}), keys, keys, 5, 1.0), std::invalid_argument);
    // The values hold 3 slots against the keys' 4, even though 3 positions would fit both.
    EXPECT_THROW(attendSingleQuery(torch::zeros({1, 16}), keys, torch::zeros({2, 3, 8}), 3, 1.0), std::invalid_argument);
    // The transposed keys have shape [2, 8, 4], which matches neither the values nor a width of 16
    // / 2.
    EXPECT_THROW(attendSingleQuery(torch::zeros({1, 16}), keys.transpose(1, 2), keys, 4, 1.0), std::invalid_argument);
}
