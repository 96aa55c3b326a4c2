// The layer normalisation of the model's blocks, over the last dimension.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <torch/torch.h>

namespace SpeechRuntime {

inline torch::Tensor layerNorm(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias) {
    constexpr double epsilon = 1e-5;
    return torch::layer_norm(x, {x.size(-1)}, weight, bias, epsilon);
}

}  // namespace SpeechRuntime
