// The layer normalisation of the model's blocks, over the last dimension: of tensors, and of one row
// in a buffer as a greedy step normalises its single position.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <torch/torch.h>

#include <span>

namespace SpeechRuntime {

constexpr double layerNormEpsilon = 1e-5;

inline torch::Tensor layerNorm(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias) {
    return torch::layer_norm(x, {x.size(-1)}, weight, bias, layerNormEpsilon);
}

// out = (x − mean) / √(variance + ε) · weight + bias, all of x's size; mean and variance are summed
// in double precision.
void layerNorm(std::span<const float> x, std::span<const float> weight, std::span<const float> bias,
               std::span<float> out);

}  // namespace SpeechRuntime
