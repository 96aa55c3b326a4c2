// The order in which the training loop draws its examples: batches taken off the front of a queue
// of example positions that is topped up with a fresh seeded permutation whenever it runs short.
// The order depends only on the seed, the number of examples and the batch size.
#pragma once

#include <FineTuneData/SeededRandom.hpp>
#include <cstdint>
#include <deque>
#include <vector>

namespace QuillmarkCore {

class ExampleQueue {
public:
    // A queue over the positions 0 … count − 1 (count ≥ 1) whose permutations come from a
    // SeededRandom started at `seed`; the generator carries on from one permutation to the next.
    ExampleQueue(std::int64_t count, std::uint64_t seed);

    // The positions of the next batch (batch ≥ 1). When fewer than `batch` positions remain, a new
    // shuffle of 0 … count − 1 is appended behind them first; then min(remaining, batch) positions
    // come off the front. So a batch may straddle two permutations, and when batch > count it holds
    // one whole permutation.
    std::vector<std::int64_t> next(std::int64_t batch);

private:
    std::int64_t count_;
    FineTuneData::SeededRandom random_;
    std::deque<std::int64_t> queue_;
};

}  // namespace QuillmarkCore
