/*
 * Replaces libtorch's CPU allocator while a TensorBlockCache lives. Requests of largeBlockBytes or
 * more get mmap'd blocks; smaller ones go to c10::alloc_cpu. A single process-wide BlockAllocator
 * holds all state under one mutex: free blocks by size, blocks held by tensors, and byte counters.
 * Every free goes through release, which hands our own blocks (found by address) back to give to
 * be kept or unmapped, and sends any other pointer to free_cpu. start and stop bracket the active
 * period.
 */
#include "QuillmarkCore/TensorBlockCache.hpp"

#include <sys/mman.h>

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/impl/alloc_cpu.h>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <unordered_map>

namespace QuillmarkCore {
namespace {

// Blocks are mapped in whole granules, and a kept block serves a request up to an eighth smaller, so
// that the slightly different shapes of consecutive batches still reuse each other's blocks.
constexpr std::size_t granule = std::size_t{64} << 10;

// Example: 1 MiB + 1 byte rounds up to 17 granules, 1114112 bytes.
std::size_t roundedUp(std::size_t bytes) { return (bytes + granule - 1) / granule * granule; }

class BlockAllocator final : public c10::Allocator {
public:
    c10::DataPtr allocate(std::size_t bytes) const override {
        void* data = bytes >= TensorBlockCache::largeBlockBytes ? instance().take(bytes) : c10::alloc_cpu(bytes);
        // The context equals the data pointer, so release receives the same address that inUse_ is
        // keyed by.
        return {data, data, &release, c10::Device(c10::DeviceType::CPU)};
    }

    c10::DeleterFnPtr raw_deleter() const override { return &release; }

    static BlockAllocator& instance() {
        // Never destroyed: tensors made under a cache may be freed at any time, even at exit.
        static auto* allocator = new BlockAllocator;
        return *allocator;
    }

    // False when a cache is active already; that one stays as it is.
    bool start(std::uint64_t capBytes) {
        const std::lock_guard lock(mutex_);
        if (active_) {
            return false;
        }
        active_ = true;
        capBytes_ = capBytes;
        return true;
    }

    void stop() {
        const std::lock_guard lock(mutex_);
        active_ = false;
        // Empties the cache from the largest block down. Blocks still in use are unmapped later by
        // give, because active_ is now false.
        while (!kept_.empty()) {
            unmapKept(std::prev(kept_.end()));
        }
    }

    TensorBlockCache::State state() {
        const std::lock_guard lock(mutex_);
        return {.inUseBytes = inUseBytes_, .cachedBytes = cachedBytes_, .mappings = mappings_};
    }

private:
    static void release(void* data) {
        if (data != nullptr && !instance().give(data)) {
            c10::free_cpu(data);
        }
    }

    void* take(std::size_t bytes) {
        const std::size_t size = roundedUp(bytes);
        const std::lock_guard lock(mutex_);
        // Takes the smallest kept block that is at least the request, and only when it is at most
        // an eighth larger. Example: a 1024 KiB request accepts up to 1152 KiB, so a kept 1216 KiB
        // block is not used.
        auto kept = kept_.lower_bound(size);
        if (kept != kept_.end() && kept->first <= size + size / 8) {
            void* data = kept->second;
            inUse_.emplace(data, kept->first);
            inUseBytes_ += kept->first;
            cachedBytes_ -= kept->first;
            kept_.erase(kept);
            return data;
        }
        // Unmaps the largest kept blocks until the new block fits under the cap. When nothing is
        // kept, the mapping goes ahead anyway, so memory in use alone can exceed the cap.
        while (!kept_.empty() && inUseBytes_ + cachedBytes_ + size > capBytes_) {
            unmapKept(std::prev(kept_.end()));
        }
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) {
            // Throwing c10::Error makes libtorch callers see an ordinary allocation failure.
            throw c10::Error(fmt::format("Out of memory: could not get {:.1f} MB for a tensor. Close other programs "
                                         "or lower the training's memory budget, then try again.",
                                         static_cast<double>(bytes) / 1e6),
                             "");
        }
        ++mappings_;
        // The rounded size is recorded, so munmap later covers the whole mapping.
        inUse_.emplace(data, size);
        inUseBytes_ += size;
        return data;
    }

    // False when the block is not one of ours.
    bool give(void* data) {
        const std::lock_guard lock(mutex_);
        const auto block = inUse_.find(data);
        if (block == inUse_.end()) {
            return false;
        }
        const std::size_t size = block->second;
        inUse_.erase(block);
        inUseBytes_ -= size;
        // inUseBytes_ has already dropped by size, so this counts the returned block exactly once.
        // After stop, nothing is kept.
        if (active_ && inUseBytes_ + cachedBytes_ + size <= capBytes_) {
            kept_.emplace(size, data);
            cachedBytes_ += size;
        } else {
            ::munmap(data, size);
        }
        return true;
    }

    void unmapKept(std::multimap<std::size_t, void*>::iterator kept) {
        ::munmap(kept->second, kept->first);
        cachedBytes_ -= kept->first;
        kept_.erase(kept);
    }

    std::mutex mutex_;
    bool active_ = false;
    std::uint64_t capBytes_ = 0;
    // A multimap, since several kept blocks may share a size.
    std::multimap<std::size_t, void*> kept_;        // by size
    std::unordered_map<void*, std::size_t> inUse_;  // mapped blocks held by tensors, and their sizes
    std::uint64_t inUseBytes_ = 0;
    std::uint64_t cachedBytes_ = 0;
    // Counts every mmap and is never reset, not even by stop.
    std::uint64_t mappings_ = 0;
};

}  // namespace

// Only the first live cache owns the allocator. A second one sees start return false and stays
// inert, including in its destructor.
TensorBlockCache::TensorBlockCache(std::uint64_t capBytes) : owner_(BlockAllocator::instance().start(capBytes)) {
    if (owner_) {
        c10::SetCPUAllocator(&BlockAllocator::instance());
    }
}

TensorBlockCache::~TensorBlockCache() {
    if (owner_) {
        // The default allocator is restored before the cache empties. Live tensors keep release as
        // their deleter, so their blocks still find their way back.
        c10::SetCPUAllocator(c10::GetDefaultCPUAllocator());
        BlockAllocator::instance().stop();
    }
}

TensorBlockCache::State TensorBlockCache::state() { return BlockAllocator::instance().state(); }

}  // namespace QuillmarkCore
