// Attention of the one position a greedy step feeds, over the cached keys and values, head by head
// on the step threads (StepThreads). A batched product of one query row would copy and pack every head's keys and
// values on the calling thread before multiplying, which cost as much as the step's weights.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <span>

namespace SpeechRuntime {

struct SingleQueryAttention {
    torch::Tensor output;         // [1, heads · k]
    torch::Tensor probabilities;  // [heads, positions]
};

// `query` [1, heads · k] contiguous; `keys` and `values` [heads, ≥ positions, k] contiguous, of which
// the first `positions` rows of each head are attended to, their scores scaled by `scale`.
SingleQueryAttention attendSingleQuery(const torch::Tensor& query, const torch::Tensor& keys,
                                       const torch::Tensor& values, std::int64_t positions, double scale);

// Cached keys and values of every head, each [heads, capacity, width] contiguous.
struct AttentionCache {
    const float* keys;
    const float* values;
    std::int64_t heads, capacity, width;
};

// The same into buffers of the caller: `query` of heads · width values, `probabilities` of at least
// heads · positions values (head by head) and `output` of heads · width values. Throws
// std::invalid_argument when a span is too short or `positions` is outside 1 ... capacity.
void attendSingleQuery(std::span<const float> query, const AttentionCache& cache, std::int64_t positions, float scale,
                       std::span<float> probabilities, std::span<float> output);

}  // namespace SpeechRuntime
