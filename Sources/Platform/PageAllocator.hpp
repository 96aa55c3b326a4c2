// An allocator for large arrays that live long, such as a model's weights: each allocation is a
// mapping of its own, handed back to the system as soon as it is freed. The heap allocator would
// keep them in the arena of the thread that made them, where what other threads free around them
// stays in the process after they are gone.
#pragma once

#include <cstddef>

namespace Platform {

// `bytes` of zeroed memory on pages of their own (none for 0 bytes). Throws std::bad_alloc.
void* allocatePages(std::size_t bytes);
// Hands back what allocatePages gave for the same byte count; nothing for a null pointer.
void freePages(void* pages, std::size_t bytes) noexcept;

template <typename T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(allocatePages(count * sizeof(T))); }
    void deallocate(T* values, std::size_t count) noexcept { freePages(values, count * sizeof(T)); }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace Platform
