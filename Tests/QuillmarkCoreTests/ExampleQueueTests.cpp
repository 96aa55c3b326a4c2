/*
 * Checks that ExampleQueue hands out example positions as consecutive slices of shuffled
 * permutations of 0..count-1. When one permutation runs out, the next comes from the same seeded
 * generator, so a batch can span two permutations. The tests rebuild the expected permutations
 * with their own SeededRandom of the same seed, drawing them as iota followed by shuffle, so they
 * depend on the queue drawing them the same way.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "QuillmarkCore/ExampleQueue.hpp"

using QuillmarkCore::ExampleQueue;

namespace {

// Draws one permutation the way the queue is expected to: positions 0..count-1 in order, then
// shuffled. Each call advances the shared generator, so successive calls give successive
// permutations.
std::vector<std::int64_t> permutation(FineTuneData::SeededRandom& random, std::int64_t count) {
    std::vector<std::int64_t> positions(static_cast<std::size_t>(count));
    std::iota(positions.begin(), positions.end(), std::int64_t{0});
    random.shuffle(positions);
    return positions;
}

// Copies the half-open range [from, to) of the list; neither bound may exceed its size.
std::vector<std::int64_t> slice(const std::vector<std::int64_t>& list, std::size_t from, std::size_t to) {
    return {list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

TEST(ExampleQueue, BatchesStraddlePermutationsOfOneGenerator) {
    // Ten examples in batches of four: two batches from the first permutation, then its last two
    // positions followed by the first two of the next one, drawn from the same generator.
    FineTuneData::SeededRandom random(5);
    const auto first = permutation(random, 10);
    const auto second = permutation(random, 10);
    const auto third = permutation(random, 10);
    // Guards the straddle check: if the two permutations were equal, the straddling batch could
    // match even if the queue never moved to a new permutation.
    ASSERT_NE(first, second);

    ExampleQueue queue(10, 5);
    EXPECT_EQ(queue.next(4), slice(first, 0, 4));
    EXPECT_EQ(queue.next(4), slice(first, 4, 8));
    auto straddling = slice(first, 8, 10);
    straddling.insert(straddling.end(), second.begin(), second.begin() + 2);
    EXPECT_EQ(queue.next(4), straddling);
    EXPECT_EQ(queue.next(4), slice(second, 2, 6));
    EXPECT_EQ(queue.next(4), slice(second, 6, 10));
    // Five batches of four take exactly the 20 positions of two permutations, so the sixth batch
    // starts the third permutation at its beginning.
    EXPECT_EQ(queue.next(4), slice(third, 0, 4));
}

TEST(ExampleQueue, BatchLargerThanTheExamplesTakesOneWholePermutation) {
    FineTuneData::SeededRandom random(0);
    const auto first = permutation(random, 3);
    const auto second = permutation(random, 3);
    ExampleQueue queue(3, 0);
    // A batch of 8 over 3 examples returns only the 3 positions of one permutation rather than
    // wrapping into the next, so the batch comes back shorter than asked.
    EXPECT_EQ(queue.next(8), first);
    EXPECT_EQ(queue.next(8), second);
    // Zero examples and a zero batch size are both refused with invalid_argument.
    EXPECT_THROW(ExampleQueue(0, 0), std::invalid_argument);
    EXPECT_THROW(queue.next(0), std::invalid_argument);
}
