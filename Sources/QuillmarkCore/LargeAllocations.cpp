#include "QuillmarkCore/LargeAllocations.hpp"

#include <malloc.h>

namespace QuillmarkCore {

void mapLargeAllocationsDirectly() {
    // glibc raises its mapping threshold each time a mapped block is freed, up to 32 MiB; large blocks
    // then come from the heap, and the freed ones pile up there instead of going back, which more than
    // doubled the peak resident memory of a training run. A fixed threshold keeps it. The training
    // steps' own tensors come from the TensorBlockCache; this covers everything else (loading the
    // model and the examples).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace QuillmarkCore
