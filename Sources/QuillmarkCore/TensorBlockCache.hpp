// Where a training's large tensors come from. Each step allocates and frees the same large
// intermediate results as the one before; mapping fresh pages for every one of them and faulting
// them in took about a quarter of a step's time. While a TensorBlockCache is alive, libtorch's CPU
// tensors of 1 MiB or more come from mapped blocks that are kept when freed and handed to the next
// request of about their size. A cap bounds what the blocks in use and the kept ones hold together:
// kept blocks are unmapped as soon as a new block would pass it, and all of them when the cache ends.
// So the cache never takes the process above the larger of the cap and what is in use.
#pragma once

#include <cstdint>

namespace QuillmarkCore {

class TensorBlockCache {
public:
    // Installs the cache as libtorch's CPU allocator until destroyed; tensors made under it may
    // outlive it. While one is alive, another (a second training in the process) leaves it as it is
    // and does nothing.
    explicit TensorBlockCache(std::uint64_t capBytes);
    ~TensorBlockCache();
    TensorBlockCache(const TensorBlockCache&) = delete;
    TensorBlockCache& operator=(const TensorBlockCache&) = delete;

    struct State {
        std::uint64_t inUseBytes = 0;   // large blocks held by tensors
        std::uint64_t cachedBytes = 0;  // large blocks kept for reuse
        std::uint64_t mappings = 0;     // blocks mapped since the process started
    };
    static State state();

    static constexpr std::uint64_t largeBlockBytes = std::uint64_t{1} << 20;

private:
    bool owner_;
};

}  // namespace QuillmarkCore
