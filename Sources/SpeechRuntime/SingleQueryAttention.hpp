// Attention of the one position a greedy step feeds, over the cached keys and values, head by head
// on the step threads (StepThreads). A batched product of one query row would copy and pack every head's keys and
// values on the calling thread before multiplying, which cost as much as the step's weights.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <torch/torch.h>

#include <cstdint>

namespace SpeechRuntime {

struct SingleQueryAttention {
    torch::Tensor output;         // [1, heads · k]
    torch::Tensor probabilities;  // [heads, positions]
};

// `query` [1, heads · k] contiguous; `keys` and `values` [heads, ≥ positions, k] contiguous, of which
// the first `positions` rows of each head are attended to, their scores scaled by `scale`.
SingleQueryAttention attendSingleQuery(const torch::Tensor& query, const torch::Tensor& keys,
                                       const torch::Tensor& values, std::int64_t positions, double scale);

}  // namespace SpeechRuntime
