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

// Calls body(begin, end, isKept) on pieces of 0 ... count − 1 spread over torch's threads, where
// isKept(i) tells whether element i survives the dropout of `key`.
template <typename Body>
void forEachMaskPiece(std::uint64_t key, float dropout, std::int64_t count, const Body& body) {
    // Kept when (bits >> 40) / 2^24 < 1 − dropout, that is when the integer bits >> 40 < ⌈(1 − dropout) · 2^24⌉.
    const auto threshold = static_cast<std::uint64_t>(std::ceil((1.0 - static_cast<double>(dropout)) * 16777216.0));
    const auto isKept = [key, threshold](std::int64_t i) {
        return (mix(key + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(i + 1)) >> 40U) < threshold;
    };
    at::parallel_for(0, count, 1 << 15, [&](std::int64_t begin, std::int64_t end) { body(begin, end, isKept); });
}

// The backward pass's two uses of one mask with one hash per element: the masked input x into
// `maskedX` (for the gradient of A) and the masked branch gradient t added into `gx`. All contiguous,
// of one type and size.
void dropBoth(std::uint64_t key, float dropout, const torch::Tensor& x, torch::Tensor& maskedX, const torch::Tensor& t,
              torch::Tensor& gx) {
    AT_DISPATCH_FLOATING_TYPES_AND2(at::kHalf, at::kBFloat16, x.scalar_type(), "dropBoth", [&] {
        const scalar_t* from = x.data_ptr<scalar_t>();
        scalar_t* to = maskedX.data_ptr<scalar_t>();
        const scalar_t* branch = t.data_ptr<scalar_t>();
        scalar_t* sum = gx.data_ptr<scalar_t>();
        const auto kept = static_cast<scalar_t>(1.0 / (1.0 - static_cast<double>(dropout)));
        forEachMaskPiece(key, dropout, x.numel(), [&](std::int64_t begin, std::int64_t end, const auto& isKept) {
            for (std::int64_t i = begin; i < end; ++i) {
                if (isKept(i)) {
                    to[i] = static_cast<scalar_t>(from[i] * kept);
                    sum[i] = static_cast<scalar_t>(sum[i] + static_cast<scalar_t>(branch[i] * kept));
                } else {
                    to[i] = static_cast<scalar_t>(0.0);
                }
            }
        });
    });
}

// The adapter's input as the branch sees it: [N, in].
torch::Tensor branchInput(const torch::Tensor& x, float dropout, std::uint64_t key) {
    return dropout > 0.0F ? LoRABranch::dropped(key, x, dropout) : x;
}

class AdaptedProjection : public torch::autograd::Function<AdaptedProjection> {
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& x,
                                 const torch::Tensor& weight, const c10::optional<torch::Tensor>& bias,
                                 const torch::Tensor& a, const torch::Tensor& b, double scale, double dropout,
                                 std::int64_t key) {
        const torch::Tensor rows = x.reshape({-1, x.size(-1)});
        torch::Tensor output = bias ? torch::addmm(*bias, rows, weight.t()) : torch::mm(rows, weight.t());
        const torch::Tensor h =
            torch::mm(branchInput(rows, static_cast<float>(dropout), std::bit_cast<std::uint64_t>(key)), a);
        output.addmm_(h, b, 1.0, scale);
        context->save_for_backward({x, weight, a, b, h});
        context->saved_data["scale"] = scale;
        context->saved_data["dropout"] = dropout;
        context->saved_data["key"] = key;
        context->saved_data["bias"] = bias.has_value();
        auto shape = x.sizes().vec();
        shape.back() = weight.size(0);
        return output.view(shape);
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list outputGradients) {
        const auto saved = context->get_saved_variables();
        const torch::Tensor& x = saved[0];
        const torch::Tensor& weight = saved[1];
        const torch::Tensor& a = saved[2];
        const torch::Tensor& b = saved[3];
        const torch::Tensor& h = saved[4];
        const double scale = context->saved_data["scale"].toDouble();
        const auto dropout = static_cast<float>(context->saved_data["dropout"].toDouble());
        const auto key = std::bit_cast<std::uint64_t>(context->saved_data["key"].toInt());
        // An absent bias is no input of the graph: the adapter's inputs come one place earlier.
        const bool withBias = context->saved_data["bias"].toBool();
        const std::size_t aInput = withBias ? 3 : 2;
        const torch::Tensor rows = x.reshape({-1, x.size(-1)});
        const torch::Tensor g = outputGradients[0].reshape({-1, weight.size(0)});
        // The scale goes on the thin products, not on the full-width incoming gradient.
        const torch::Tensor gh = torch::mm(g, b.t()).mul_(scale);  // [N, r]

        torch::Tensor gx;
        torch::Tensor gWeight;
        torch::Tensor gBias;
        torch::Tensor ga;
        torch::Tensor gb;
        torch::Tensor maskedRows;  // the branch's input, when the gradient of A needs it
        if (context->needs_input_grad(0)) {
            gx = torch::mm(g, weight);
            if (dropout == 0.0F) {
                gx.addmm_(gh, a.t());
            } else if (context->needs_input_grad(aInput)) {
                maskedRows = torch::empty_like(gx);
                dropBoth(key, dropout, rows.contiguous(), maskedRows, torch::mm(gh, a.t()), gx);
            } else {
                const torch::Tensor masked = LoRABranch::dropped(key, torch::mm(gh, a.t()), dropout);
                gx.add_(masked);
            }
            gx = gx.view(x.sizes());
        }
        if (context->needs_input_grad(1)) {
            gWeight = torch::mm(g.t(), rows);
        }
        if (withBias && context->needs_input_grad(2)) {
            gBias = g.sum(0);
        }
        if (context->needs_input_grad(aInput)) {
            ga = torch::mm((maskedRows.defined() ? maskedRows : branchInput(rows, dropout, key)).t(), gh);
        }
        if (context->needs_input_grad(aInput + 1)) {
            gb = torch::mm(h.t(), g).mul_(scale);
        }
        return {gx, gWeight, gBias, ga, gb, torch::Tensor(), torch::Tensor(), torch::Tensor()};
    }
};

}  // namespace

torch::Tensor LoRABranch::dropped(std::uint64_t key, const torch::Tensor& x, float dropout) {
    const torch::Tensor input = x.contiguous();
    torch::Tensor output = torch::empty_like(input);
    AT_DISPATCH_FLOATING_TYPES_AND2(at::kHalf, at::kBFloat16, input.scalar_type(), "dropped", [&] {
        const scalar_t* from = input.data_ptr<scalar_t>();
        scalar_t* to = output.data_ptr<scalar_t>();
        const auto kept = static_cast<scalar_t>(1.0 / (1.0 - static_cast<double>(dropout)));
        forEachMaskPiece(key, dropout, input.numel(), [&](std::int64_t begin, std::int64_t end, const auto& isKept) {
            for (std::int64_t i = begin; i < end; ++i) {
                to[i] = isKept(i) ? static_cast<scalar_t>(from[i] * kept) : static_cast<scalar_t>(0.0);
            }
        });
    });
    return output;
}

torch::Tensor LoRABranch::forward(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias,
                                  const torch::Tensor& a, const torch::Tensor& b, float scale, float dropout,
                                  std::uint64_t key) {
    // An undefined tensor cannot be an input of a custom autograd operation; an empty optional can.
    const c10::optional<torch::Tensor> optionalBias =
        bias.defined() ? c10::optional<torch::Tensor>(bias) : c10::nullopt;
    return AdaptedProjection::apply(x, weight, optionalBias, a, b, static_cast<double>(scale),
                                    static_cast<double>(dropout), std::bit_cast<std::int64_t>(key));
}

}  // namespace QuillmarkCore
