// Recomputation of a layer in the backward pass (activation checkpointing): the forward pass keeps
// only the layer's inputs, and the backward pass runs the layer again, this time recording its
// operations, to differentiate it. Memory for the backward pass then holds one layer's intermediate
// results at a time instead of every layer's, at the cost of a second forward pass of each layer.
// Torch-facing: include only from code that links libtorch.
#pragma once

#include <ATen/core/Generator.h>
#include <torch/torch.h>

#include <functional>
#include <vector>

namespace QuillmarkCore {

using LayerFunction = std::function<torch::Tensor(const std::vector<torch::Tensor>&)>;

// Returns layer(inputs), differentiable with respect to the inputs that require gradients and to
// `parameters` (the trainable parameters the layer uses), without keeping the layer's intermediate
// results. Each generator's state is noted before the layer runs and put back while it runs again,
// then restored, so that random draws (dropout) repeat exactly and the generators end where the
// forward pass left them. The layer must compute the same function both times: its modules must stay
// in the same mode until the backward pass. When gradient recording is off, or nothing requires a
// gradient, this is layer(inputs).
torch::Tensor recomputedInBackward(const LayerFunction& layer, const std::vector<torch::Tensor>& inputs,
                                   const std::vector<torch::Tensor>& parameters,
                                   const std::vector<at::Generator>& generators);

}  // namespace QuillmarkCore
