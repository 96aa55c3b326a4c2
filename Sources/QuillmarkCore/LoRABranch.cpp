#include "QuillmarkCore/LoRABranch.hpp"

#include <ATen/Parallel.h>

#include <bit>
#include <cmath>

namespace QuillmarkCore {
namespace {

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

class Branch : public torch::autograd::Function<Branch> {
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& x,
                                 const torch::Tensor& a, const torch::Tensor& b, double scale, double dropout,
                                 std::int64_t key) {
        const torch::Tensor h =
            torch::matmul(LoRABranch::dropped(std::bit_cast<std::uint64_t>(key), x, static_cast<float>(dropout)), a);
        context->save_for_backward({x, a, b, h});
        context->saved_data["scale"] = scale;
        context->saved_data["dropout"] = dropout;
        context->saved_data["key"] = key;
        return torch::matmul(h, b) * scale;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list outputGradients) {
        const auto saved = context->get_saved_variables();
        const torch::Tensor& x = saved[0];
        const torch::Tensor& a = saved[1];
        const torch::Tensor& b = saved[2];
        const torch::Tensor& h = saved[3];
        const std::int64_t in = a.size(0);
        const std::int64_t rank = a.size(1);
        const std::int64_t out = b.size(1);
        const double scale = context->saved_data["scale"].toDouble();
        const torch::Tensor& g = outputGradients[0];
        // The scale goes on the thin products, not on the full-width incoming gradient.
        const torch::Tensor gh = torch::matmul(g, b.t()) * scale;  // [..., rank]

        torch::Tensor gx;
        torch::Tensor ga;
        torch::Tensor gb;
        if (context->needs_input_grad(2)) {
            gb = torch::matmul(h.reshape({-1, rank}).t(), g.reshape({-1, out})) * scale;
        }
        const auto key = std::bit_cast<std::uint64_t>(context->saved_data["key"].toInt());
        const auto dropout = static_cast<float>(context->saved_data["dropout"].toDouble());
        if (context->needs_input_grad(1)) {
            ga = torch::matmul(LoRABranch::dropped(key, x, dropout).reshape({-1, in}).t(), gh.reshape({-1, rank}));
        }
        if (context->needs_input_grad(0)) {
            gx = LoRABranch::dropped(key, torch::matmul(gh, a.t()), dropout);
        }
        return {gx, ga, gb, torch::Tensor(), torch::Tensor(), torch::Tensor()};
    }
};

}  // namespace

torch::Tensor LoRABranch::dropped(std::uint64_t key, const torch::Tensor& x, float dropout) {
    const torch::Tensor input = x.contiguous();
    torch::Tensor output = torch::empty_like(input);
    const double keep = 1.0 - static_cast<double>(dropout);
    // Kept when (bits >> 40) / 2^24 < keep, that is when the integer bits >> 40 < ⌈keep · 2^24⌉.
    const auto threshold = static_cast<std::uint64_t>(std::ceil(keep * 16777216.0));
    AT_DISPATCH_FLOATING_TYPES_AND2(at::kHalf, at::kBFloat16, input.scalar_type(), "dropped", [&] {
        const scalar_t* from = input.data_ptr<scalar_t>();
        scalar_t* to = output.data_ptr<scalar_t>();
        const auto kept = static_cast<scalar_t>(1.0 / keep);
        const auto zero = static_cast<scalar_t>(0.0);
        at::parallel_for(0, input.numel(), 1 << 15, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                const std::uint64_t bits = mix(key + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(i + 1));
                to[i] = (bits >> 40U) < threshold ? static_cast<scalar_t>(from[i] * kept) : zero;
            }
        });
    });
    return output;
}

torch::Tensor LoRABranch::forward(const torch::Tensor& x, const torch::Tensor& a, const torch::Tensor& b, float scale,
                                  float dropout, std::uint64_t key) {
    return Branch::apply(x, a, b, static_cast<double>(scale), static_cast<double>(dropout),
                         std::bit_cast<std::int64_t>(key));
}

}  // namespace QuillmarkCore
