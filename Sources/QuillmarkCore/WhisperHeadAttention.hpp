// Multi-head scaled-dot-product attention computed head by head with 2-D products, the heads spread
// over torch's threads, forward and backward. libtorch 1.13 has no fused attention; its batched 4-D
// products run several times slower on the CPU than 2-D ones (the backward pass most of all), and
// the [B, h, L, S] softmax they keep for the backward pass is the largest part of a training step's
// memory. Here a block of 128 query rows of one head's scores stays in the thread's cache between
// the products and the softmax (a whole head's [L, S] scores do not fit it), and the backward pass
// keeps only q, k and v and computes each head's softmax again, block by block, adding each block's
// share of dk and dv in place. The results equal the plain computation up to float rounding.

// Torch-facing: include only from code that links libtorch.
#pragma once

#include <torch/torch.h>

#include <cstdint>

namespace QuillmarkCore {

// q [B, L, D] (already scaled), k and v [B, S, D], D a multiple of `heads` → [B, L, D]: for every
// example and head, softmax(q kᵀ) v over that head's D / heads columns, the softmax in 32-bit float.
// With `causal`, query position t sees key positions 0 ... t only. Differentiable in q, k and v.
torch::Tensor multiHeadAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v,
                                 std::int64_t heads, bool causal);

}  // namespace QuillmarkCore
