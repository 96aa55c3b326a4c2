/*
 * Sets up libtorch the way the runtime does, then caps it at two threads.
 */
#include "TorchThreads.hpp"

#include <ATen/Parallel.h>

#include <QuillmarkCore/ArrayLibrary.hpp>

namespace TorchThreads {

void limitForTests() {
    QuillmarkCore::ArrayLibrary::prepare({});
    at::set_num_threads(2);
}

}  // namespace TorchThreads
