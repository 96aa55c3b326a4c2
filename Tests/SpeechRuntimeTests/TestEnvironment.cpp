// The tests' thread count for libtorch: their models are small and CI runs many test processes at
// once, so a thread per core in each would only fight over the cores. The runtime's own set-up of
// the thread count runs first, so that it does not raise the count again later.
#include <QuillmarkCore/ArrayLibrary.hpp>

#include <torch/torch.h>

#include <gtest/gtest.h>

namespace {

class FewThreads : public ::testing::Environment {
public:
    void SetUp() override {
        QuillmarkCore::ArrayLibrary::prepare({});
        torch::set_num_threads(2);
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new FewThreads);

}  // namespace
