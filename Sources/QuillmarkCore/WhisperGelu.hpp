// The exact GELU, x (1 + erf(x / √2)) / 2, with a backward pass that is right for every memory layout.
// libtorch 1.13's own backward pass for it (oneDNN's kernel, taken when the input is contiguous)
// reads the incoming gradient as if it had the input's layout; a gradient that comes back through a
// transposition, as in the encoder's convolutions, then gives garbage.
// Torch-facing: include only from code that links libtorch.
#pragma once

#include <torch/torch.h>

namespace QuillmarkCore {

torch::Tensor exactGelu(const torch::Tensor& x);

}  // namespace QuillmarkCore
