#include "QuillmarkCore/ArrayLibrary.hpp"

#include "Platform/UsableCores.hpp"

#include <torch/torch.h>

#include <gtest/gtest.h>

TEST(ArrayLibrary, ThreadCountFollowsTheUsableCoresAndTheProbeRunsOnce) {
    const int before = torch::get_num_threads();
    std::vector<std::string> lines;
    const auto first = QuillmarkCore::ArrayLibrary::prepare([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(first.threads, Platform::usableCores());
    EXPECT_EQ(torch::get_num_threads(), first.threads);
    EXPECT_GT(first.matrixProductRate, 0.0);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("warning: ")) << line;
    }
    const auto second = QuillmarkCore::ArrayLibrary::prepare({});
    EXPECT_EQ(second.matrixProductRate, first.matrixProductRate);
    torch::set_num_threads(before);
}
