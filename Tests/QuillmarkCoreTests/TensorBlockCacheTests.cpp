/*
 * Tests TensorBlockCache, which while alive serves large CPU tensor allocations from mapped blocks
 * and keeps freed blocks for reuse under a byte cap. TensorBlockCache::state() reports bytes in
 * use, bytes kept and a count of mappings made, and the tests read it across tensor lifetimes. The
 * first live cache installs its own CPU allocator and the default returns when it ends; tensors
 * made under it stay valid afterwards.
 */
#include "QuillmarkCore/TensorBlockCache.hpp"

#include <c10/core/CPUAllocator.h>
#include <gtest/gtest.h>

using QuillmarkCore::TensorBlockCache;

namespace {

constexpr std::uint64_t megabyte = 1 << 20;

// Floats are 4 bytes, so floatsOf(n) asks for n bytes.
torch::Tensor floatsOf(std::uint64_t bytes) { return torch::empty({static_cast<std::int64_t>(bytes / 4)}); }

}  // namespace

TEST(TensorBlockCache, AFreedBlockServesTheNextRequestOfAboutItsSize) {
    const TensorBlockCache cache(64 * megabyte);
    void* first = nullptr;
    {
        const torch::Tensor tensor = floatsOf(8 * megabyte).fill_(1.0F);
        first = tensor.data_ptr();
        // While alive the tensor counts as in use; freeing it moves its 8 MB to cachedBytes.
        EXPECT_EQ(TensorBlockCache::state().inUseBytes, 8 * megabyte);
    }
    EXPECT_EQ(TensorBlockCache::state().inUseBytes, 0U);
    EXPECT_EQ(TensorBlockCache::state().cachedBytes, 8 * megabyte);
    const std::uint64_t mappings = TensorBlockCache::state().mappings;

    // A little smaller (a shorter batch) still fits the kept block; a third smaller does not.
    const torch::Tensor again = floatsOf(7 * megabyte + megabyte / 2);
    // 7.5 MB takes the kept 8 MB block with no new mapping; 5 MB is too far below 8 MB and needs a
    // mapping of its own.
    EXPECT_EQ(again.data_ptr(), first);
    EXPECT_EQ(TensorBlockCache::state().mappings, mappings);
    EXPECT_EQ(TensorBlockCache::state().cachedBytes, 0U);
    const torch::Tensor smaller = floatsOf(5 * megabyte);
    EXPECT_EQ(TensorBlockCache::state().mappings, mappings + 1);

    // Small tensors keep to the ordinary heap.
    const torch::Tensor small = floatsOf(TensorBlockCache::largeBlockBytes / 2);
    // The small tensor adds nothing; again holds its whole 8 MB block, so in use is 8 + 5 MB.
    EXPECT_EQ(TensorBlockCache::state().inUseBytes, 8 * megabyte + 5 * megabyte);
}

TEST(TensorBlockCache, KeptBlocksGiveWayWhenTheCapWouldBePassed) {
    const TensorBlockCache cache(20 * megabyte);
    {
        const torch::Tensor a = floatsOf(8 * megabyte);
        const torch::Tensor b = floatsOf(8 * megabyte);
    }
    // Both freed 8 MB blocks are kept: 16 MB is under the 20 MB cap.
    EXPECT_EQ(TensorBlockCache::state().cachedBytes, 16 * megabyte);

    // 16 kept and 10 new would pass 20: kept blocks are unmapped first.
    const torch::Tensor c = floatsOf(10 * megabyte);
    EXPECT_LE(TensorBlockCache::state().inUseBytes + TensorBlockCache::state().cachedBytes, 20 * megabyte);
    // 10 in use plus 16 kept would be 26, so one 8 MB block is unmapped, leaving 10 + 8 = 18 MB.
    EXPECT_EQ(TensorBlockCache::state().cachedBytes, 8 * megabyte);

    // In use beyond the cap: nothing is kept then.
    {
        const torch::Tensor d = floatsOf(12 * megabyte);
        const torch::Tensor e = floatsOf(12 * megabyte);
        // 10 + 12 + 12 = 34 MB in use already passes 20, so nothing is kept.
        EXPECT_EQ(TensorBlockCache::state().cachedBytes, 0U);
    }
    EXPECT_LE(TensorBlockCache::state().inUseBytes + TensorBlockCache::state().cachedBytes, 20 * megabyte);
}

TEST(TensorBlockCache, EndsWithNothingKeptAndTensorsThatOutliveItStillWork) {
    torch::Tensor survivor;
    {
        const TensorBlockCache cache(64 * megabyte);
        survivor = floatsOf(4 * megabyte).fill_(2.0F);
        const torch::Tensor freed = floatsOf(4 * megabyte);
        {
            // A second one (another training in the process) leaves the first in charge.
            const TensorBlockCache second(1);
        }
        // The first cache's allocator is still installed after the second one ends.
        EXPECT_NE(c10::GetCPUAllocator(), c10::GetDefaultCPUAllocator());
    }
    EXPECT_EQ(TensorBlockCache::state().cachedBytes, 0U);
    // The survivor's 4 MB still counts as in use after the cache ends, while the freed block was
    // unmapped.
    EXPECT_EQ(TensorBlockCache::state().inUseBytes, 4 * megabyte);
    EXPECT_EQ(c10::GetCPUAllocator(), c10::GetDefaultCPUAllocator());

    const std::uint64_t mappings = TensorBlockCache::state().mappings;
    const torch::Tensor later = floatsOf(4 * megabyte);
    // With the cache gone, new tensors come from the default allocator and no mapping is made.
    EXPECT_EQ(TensorBlockCache::state().mappings, mappings);
    // 2^20 floats of 2.0 sum to 2 × 2^20, so the survivor's data is intact.
    EXPECT_EQ(survivor.sum().item<float>(), 2.0F * static_cast<float>(megabyte));
    survivor = torch::Tensor();
    // Releasing the survivor returns its block and in-use falls to 0.
    EXPECT_EQ(TensorBlockCache::state().inUseBytes, 0U);
}
