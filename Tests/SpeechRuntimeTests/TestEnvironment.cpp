// Every test of this executable runs with libtorch held to a few threads.
#include <gtest/gtest.h>

#include "../Support/TorchThreads.hpp"

namespace {

class FewThreads : public ::testing::Environment {
public:
    void SetUp() override { TorchThreads::limitForTests(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new FewThreads);

}  // namespace
