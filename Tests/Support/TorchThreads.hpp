// libtorch's thread count in test processes that load models. Their models are small and CI runs
// many test processes at once, so a thread per core in each would only fight over the cores.
#pragma once

namespace TorchThreads {

// Runs the runtime's own set-up of libtorch first (so it does not raise the count again later),
// then limits libtorch to two threads. Call once before loading a model.
void limitForTests();

}  // namespace TorchThreads
