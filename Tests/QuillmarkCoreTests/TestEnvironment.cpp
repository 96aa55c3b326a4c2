// The tests' thread count for libtorch. Their tensors are tiny, and CI runs many test processes at
// once: with a thread per core each, OpenMP's spinning threads fight over the cores and a
// millisecond forward pass takes seconds.
#include <torch/torch.h>

#include <gtest/gtest.h>

namespace {

class FewThreads : public ::testing::Environment {
public:
    void SetUp() override { torch::set_num_threads(2); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new FewThreads);

}  // namespace
