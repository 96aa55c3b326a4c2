#include "QuillmarkCore/LargeAllocations.hpp"

#include <malloc.h>

namespace QuillmarkCore {

void mapLargeAllocationsDirectly() {
    // glibc raises its mapping threshold each time a mapped block is freed, up to 32 MiB; tensors of a
    // training step then come from the heap, and the freed ones pile up there instead of going back,
    // which more than doubled the peak resident memory of a training run. A fixed threshold keeps it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace QuillmarkCore
