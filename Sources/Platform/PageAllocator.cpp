/*
 * Backs page allocations with anonymous private mappings, one per call, and unmaps each one on
 * free.
 */
#include "Platform/PageAllocator.hpp"

#include <sys/mman.h>

#include <new>

namespace Platform {

void* allocatePages(std::size_t bytes) {
    // mmap refuses a zero length, so zero bytes give null, which freePages then skips.
    if (bytes == 0) {
        return nullptr;
    }
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return pages;
}

void freePages(void* pages, std::size_t bytes) noexcept {
    if (pages != nullptr) {
        ::munmap(pages, bytes);
    }
}

}  // namespace Platform
