/*
 * Checks LoRABranch. dropped applies a dropout mask determined by an integer key, and forward adds
 * a scaled low-rank branch on dropped-out input to a linear projection. The first test pins the
 * mask: it depends on the key and not on the thread count or memory layout, keeps about 1 − p of
 * the elements and scales them by 1/(1 − p). The second test compares forward's values and
 * gradients with the same sum written out in plain tensor operations. Its cases vary dropout,
 * bias, and whether the input and the projection take gradients.
 */
#include "QuillmarkCore/LoRABranch.hpp"

#include <gtest/gtest.h>

namespace LoRABranch = QuillmarkCore::LoRABranch;

TEST(LoRABranch, DropoutMaskDependsOnTheKeyAloneAndKeepsTheRightShare) {
    // 100000 elements, enough for the kept share to land within 0.005 of 0.75.
    const torch::Tensor x = torch::ones({4, 250, 100});
    const torch::Tensor mask = LoRABranch::dropped(17, x, 0.25F);
    EXPECT_EQ(mask.sizes(), x.sizes());
    const torch::Tensor kept = mask != 0;
    // The kept elements of a tensor of ones equal 1/0.75, the scale that keeps the expected sum
    // unchanged.
    EXPECT_TRUE(torch::equal(mask.masked_select(kept), torch::full({kept.sum().item<std::int64_t>()}, 1.0F / 0.75F)));
    EXPECT_NEAR(kept.to(torch::kDouble).mean().item<double>(), 0.75, 0.005);

    // A single thread must give the same mask, so the draws do not depend on how the work is
    // split.
    const int threads = torch::get_num_threads();
    torch::set_num_threads(1);
    const torch::Tensor oneThread = LoRABranch::dropped(17, x, 0.25F);
    torch::set_num_threads(threads);
    EXPECT_TRUE(torch::equal(mask, oneThread));
    EXPECT_FALSE(torch::equal(mask, LoRABranch::dropped(18, x, 0.25F)));
    // Zero dropout returns the input unchanged.
    EXPECT_TRUE(torch::equal(LoRABranch::dropped(17, x, 0.0F), x));
    // The mask follows the logical order of the elements, whatever the layout.
    const torch::Tensor values = torch::randn({30, 40});
    EXPECT_TRUE(
        torch::equal(LoRABranch::dropped(5, values.t(), 0.5F), LoRABranch::dropped(5, values.t().contiguous(), 0.5F)));
    // dropped multiplies the input by the mask it would draw for ones of the same shape; the
    // second test relies on this to build its expectation.
    EXPECT_TRUE(torch::equal(LoRABranch::dropped(5, values, 0.5F),
                             values * LoRABranch::dropped(5, torch::ones_like(values), 0.5F)));
}

TEST(LoRABranch, ValuesAndGradientsEqualThePlainComputation) {
    torch::manual_seed(3);
    const float scale = 2.0F;
    // A fixed 64-bit key shared by the fused and plain computations.
    const std::uint64_t key = 0xFEEDFACECAFEBEEFULL;
    const torch::Tensor x0 = torch::randn({2, 5, 8});
    const torch::Tensor w0 = torch::randn({6, 8});
    const torch::Tensor bias0 = torch::randn({6});
    const torch::Tensor a0 = torch::randn({8, 3});
    const torch::Tensor b0 = torch::randn({3, 6});
    const torch::Tensor upstream = torch::randn({2, 5, 6});

    struct Case {
        const char* name;
        float dropout;
        bool withBias;
        bool inputGradient;
        bool projectionGradient;  // the frozen projection's weight and bias take gradients too
    };
    const Case cases[] = {
        {"training: dropout, frozen projection", 0.3F, true, true, false},
        {"input without gradient", 0.3F, true, false, false},
        {"no dropout, no bias", 0.0F, false, true, false},
        {"every operand with a gradient", 0.3F, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each computation gets fresh clones so it gathers its own gradients; an undefined tensor
        // stands for no bias.
        const auto operands = [&] {
            return std::vector<torch::Tensor>{
                x0.clone().requires_grad_(c.inputGradient), w0.clone().requires_grad_(c.projectionGradient),
                c.withBias ? bias0.clone().requires_grad_(c.projectionGradient) : torch::Tensor(),
                a0.clone().requires_grad_(true), b0.clone().requires_grad_(true)};
        };
        const auto fused = operands();
        const torch::Tensor result =
            LoRABranch::forward(fused[0], fused[1], fused[2], fused[3], fused[4], scale, c.dropout, key);
        result.backward(upstream);

        const auto plain = operands();
        // The mask drawn for ones gives the dropout factors that forward applies to x, as the
        // first test established.
        const torch::Tensor mask = LoRABranch::dropped(key, torch::ones_like(x0), c.dropout);
        // Plain form: x·Wᵀ + b plus scale × ((x ⊙ mask)·A)·B.
        const torch::Tensor expected = torch::nn::functional::linear(plain[0], plain[1], plain[2]) +
                                       scale * torch::matmul(torch::matmul(plain[0] * mask, plain[3]), plain[4]);
        expected.backward(upstream);

        EXPECT_TRUE(torch::allclose(result, expected, 1e-5, 1e-5));
        for (std::size_t i = 0; i < fused.size(); ++i) {
            SCOPED_TRACE(i);
            // The two computations must first agree on which operands received gradients, then on
            // the gradient values.
            ASSERT_EQ(fused[i].defined() && fused[i].grad().defined(), plain[i].defined() && plain[i].grad().defined());
            if (fused[i].defined() && fused[i].grad().defined()) {
                EXPECT_TRUE(torch::allclose(fused[i].grad(), plain[i].grad(), 1e-5, 1e-5));
            }
        }
    }
}
