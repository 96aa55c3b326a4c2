// The seeded example order of the training loop.
#include "QuillmarkCore/ExampleQueue.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace QuillmarkCore {

ExampleQueue::ExampleQueue(std::int64_t count, std::uint64_t seed) : count_(count), random_(seed) {
    // Rejected here so that next() never has to return an empty batch for lack of positions.
    if (count < 1) {
        throw std::invalid_argument("There are no training examples to draw batches from.");
    }
}

std::vector<std::int64_t> ExampleQueue::next(std::int64_t batch) {
    if (batch < 1) {
        throw std::invalid_argument("A training batch must hold at least one example.");
    }
    // The queue is topped up at most once per call. For example, with count 3 and batch 5 on an
    // empty queue, the batch is the 3 positions of one shuffle.
    if (static_cast<std::int64_t>(queue_.size()) < batch) {
        std::vector<std::int64_t> permutation(static_cast<std::size_t>(count_));
        std::iota(permutation.begin(), permutation.end(), std::int64_t{0});
        // Each permutation continues random_'s sequence, so the order of all batches follows from
        // the seed alone.
        random_.shuffle(permutation);
        queue_.insert(queue_.end(), permutation.begin(), permutation.end());
    }
    const auto taken = std::min(static_cast<std::int64_t>(queue_.size()), batch);
    std::vector<std::int64_t> positions(queue_.begin(), queue_.begin() + taken);
    queue_.erase(queue_.begin(), queue_.begin() + taken);
    return positions;
}

}  // namespace QuillmarkCore
