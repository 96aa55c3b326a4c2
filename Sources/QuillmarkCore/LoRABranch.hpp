// An adapted projection in training as one autograd operation: the frozen projection and the
// adapter branch, x·Wᵀ + bias + scale · (dropout(x)·A)·B. Left to plain autograd, the branch keeps
// a dropout mask and the masked input per adapter for the backward pass, two more copies of every
// adapted projection's input (for the encoder at batch 4, gigabytes), and the sum takes three more
// full-width passes and fresh allocations per projection, forward and backward. This operation keeps
// only x, which the model holds anyway, and the thin product x·A; it adds the branch into the
// projection's result in place, and rebuilds the mask in the backward pass from the key it was drawn
// from. The mask is a hash of the key and the element's index, so it is made on all threads and is
// the same whatever the thread count.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
#pragma once

#include <torch/torch.h>

#include <cstdint>

namespace QuillmarkCore::LoRABranch {

// x with dropout applied: each element multiplied by 1 / (1 − dropout) where it is kept and 0 where
// it is dropped, as a new contiguous tensor. Element i (in x's logical order) is kept when the top
// 24 bits of a SplitMix64 hash of (key, i), read as a fraction of 2^24, fall below 1 − dropout.
// 0 ≤ dropout < 1.
torch::Tensor dropped(std::uint64_t key, const torch::Tensor& x, float dropout);

// x·weightᵀ + bias + scale · (dropped(key, x, dropout)·a)·b for x [..., in], weight [out, in], bias
// [out] (undefined for none), a [in, r] and b [r, out]; differentiable in all five. Without dropout
// (0) the key is not used.
torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias,
                      const torch::Tensor& a, const torch::Tensor& b, float scale, float dropout, std::uint64_t key);

}  // namespace QuillmarkCore::LoRABranch
