#include "QuillmarkCore/LoRABranch.hpp"

#include <gtest/gtest.h>

namespace LoRABranch = QuillmarkCore::LoRABranch;

TEST(LoRABranch, DropoutMaskDependsOnTheKeyAloneAndKeepsTheRightShare) {
    const torch::Tensor x = torch::ones({4, 250, 100});
    const torch::Tensor mask = LoRABranch::dropped(17, x, 0.25F);
    EXPECT_EQ(mask.sizes(), x.sizes());
    const torch::Tensor kept = mask != 0;
    EXPECT_TRUE(torch::equal(mask.masked_select(kept), torch::full({kept.sum().item<std::int64_t>()}, 1.0F / 0.75F)));
    EXPECT_NEAR(kept.to(torch::kDouble).mean().item<double>(), 0.75, 0.005);

    const int threads = torch::get_num_threads();
    torch::set_num_threads(1);
    const torch::Tensor oneThread = LoRABranch::dropped(17, x, 0.25F);
    torch::set_num_threads(threads);
    EXPECT_TRUE(torch::equal(mask, oneThread));
    EXPECT_FALSE(torch::equal(mask, LoRABranch::dropped(18, x, 0.25F)));
    EXPECT_TRUE(torch::equal(LoRABranch::dropped(17, x, 0.0F), x));
    // The mask follows the logical order of the elements, whatever the layout.
    const torch::Tensor values = torch::randn({30, 40});
    EXPECT_TRUE(
        torch::equal(LoRABranch::dropped(5, values.t(), 0.5F), LoRABranch::dropped(5, values.t().contiguous(), 0.5F)));
    EXPECT_TRUE(torch::equal(LoRABranch::dropped(5, values, 0.5F),
                             values * LoRABranch::dropped(5, torch::ones_like(values), 0.5F)));
}

TEST(LoRABranch, ValuesAndGradientsEqualThePlainComputation) {
    torch::manual_seed(3);
    const float scale = 2.0F;
    const float dropout = 0.3F;
    const std::uint64_t key = 0xFEEDFACECAFEBEEFULL;
    const torch::Tensor x0 = torch::randn({2, 5, 8});
    const torch::Tensor a0 = torch::randn({8, 3});
    const torch::Tensor b0 = torch::randn({3, 6});
    const torch::Tensor upstream = torch::randn({2, 5, 6});

    for (const bool inputNeedsGradient : {true, false}) {
        SCOPED_TRACE(inputNeedsGradient ? "input with gradient" : "input without gradient");
        const torch::Tensor x = x0.clone().requires_grad_(inputNeedsGradient);
        const torch::Tensor a = a0.clone().requires_grad_(true);
        const torch::Tensor b = b0.clone().requires_grad_(true);
        const torch::Tensor branch = LoRABranch::forward(x, a, b, scale, dropout, key);
        branch.backward(upstream);

        const torch::Tensor xr = x0.clone().requires_grad_(inputNeedsGradient);
        const torch::Tensor ar = a0.clone().requires_grad_(true);
        const torch::Tensor br = b0.clone().requires_grad_(true);
        const torch::Tensor plain =
            scale * torch::matmul(torch::matmul(xr * LoRABranch::dropped(key, torch::ones_like(x0), dropout), ar), br);
        plain.backward(upstream);

        EXPECT_TRUE(torch::allclose(branch, plain, 1e-6, 1e-6));
        EXPECT_TRUE(torch::allclose(a.grad(), ar.grad(), 1e-5, 1e-5));
        EXPECT_TRUE(torch::allclose(b.grad(), br.grad(), 1e-5, 1e-5));
        EXPECT_EQ(x.grad().defined(), inputNeedsGradient);
        if (inputNeedsGradient) {
            EXPECT_TRUE(torch::allclose(x.grad(), xr.grad(), 1e-5, 1e-5));
        }
    }
}
