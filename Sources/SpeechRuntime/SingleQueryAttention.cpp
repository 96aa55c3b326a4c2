// Attention of one query position, block by block of positions on the step threads.
#include "SpeechRuntime/SingleQueryAttention.hpp"

#include "SpeechRuntime/StepThreads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace SpeechRuntime {
namespace {

// Positions attended to by one task. A window's 1500 audio positions make two blocks a head, forty
// tasks for the threads, each reading its keys and then its values in runs of 192 KiB. Blocks of 256
// positions balanced the threads no better, and on two threads their short runs made the
// cross-attention a fifth slower.
constexpr std::int64_t blockPositions = 768;

// The attention loop is built for AVX2 as well, and that build chosen when the program loads on a
// processor that has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define ALSO_BUILT_FOR_AVX2 [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define ALSO_BUILT_FOR_AVX2
#endif

// Eight running sums, which the compiler keeps in vector registers without reordering any sum.
// Inlined into each build of attendBlock().
[[gnu::always_inline]] inline float dot(const float* a, const float* b, std::int64_t count) {
    constexpr std::int64_t lanes = 8;
    std::array<float, lanes> sums{};
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (std::int64_t lane = 0; lane < lanes; ++lane) {
            sums[lane] += a[i + lane] * b[i + lane];
        }
    }
    float total = 0;
    for (const float sum : sums) {
        total += sum;
    }
    for (; i < count; ++i) {
        total += a[i] * b[i];
    }
    return total;
}

// What one block of positions gives its head: the largest scaled score, the sum of the scores'
// exponentials taken relative to it, and (beside it) the values weighted by those exponentials.
struct BlockSummary {
    float largest;
    float sum;
};

// Writes exp(score − largest) of the block's positions into `weights` and Σ weight · value into
// `weighted`.
ALSO_BUILT_FOR_AVX2 BlockSummary attendBlock(
    const float* query, const float* keys, const float* values, std::int64_t positions, std::int64_t width,
    float scale, float* weights, float* weighted) {
    float largest = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < positions; ++j) {
        weights[j] = dot(keys + j * width, query, width) * scale;
        largest = std::max(largest, weights[j]);
    }
    float sum = 0;
    std::fill(weighted, weighted + width, 0.0F);
    for (std::int64_t j = 0; j < positions; ++j) {
        weights[j] = std::exp(weights[j] - largest);
        sum += weights[j];
        const float weight = weights[j];
        const float* row = values + j * width;
        for (std::int64_t c = 0; c < width; ++c) {
            weighted[c] += weight * row[c];
        }
    }
    return {largest, sum};
}

#undef ALSO_BUILT_FOR_AVX2

}  // namespace

SingleQueryAttention attendSingleQuery(const torch::Tensor& query, const torch::Tensor& keys,
                                       const torch::Tensor& values, std::int64_t positions, double scale) {
    if (!query.is_contiguous() || !keys.is_contiguous() || !values.is_contiguous() || keys.dim() != 3 ||
        values.sizes() != keys.sizes()) {
        throw std::invalid_argument("single-query attention got tensors of mismatched shapes");
    }
    const AttentionCache cache{keys.data_ptr<float>(), values.data_ptr<float>(), keys.size(0), keys.size(1),
                               keys.size(2)};
    SingleQueryAttention result{torch::empty({1, cache.heads * cache.width}),
                                torch::empty({cache.heads, std::max<std::int64_t>(positions, 0)})};
    attendSingleQuery(std::span(query.data_ptr<float>(), static_cast<std::size_t>(query.numel())), cache, positions,
                      static_cast<float>(scale),
                      std::span(result.probabilities.data_ptr<float>(), static_cast<std::size_t>(result.probabilities.numel())),
                      std::span(result.output.data_ptr<float>(), static_cast<std::size_t>(result.output.numel())));
    return result;
}

void attendSingleQuery(std::span<const float> query, const AttentionCache& cache, std::int64_t positions, float scale,
                       std::span<float> probabilities, std::span<float> output) {
    const auto heads = cache.heads;
    const auto width = cache.width;
    const auto values = static_cast<std::size_t>(heads * width);
    if (query.size() != values || output.size() < values || positions < 1 || positions > cache.capacity ||
        probabilities.size() < static_cast<std::size_t>(heads * positions)) {
        throw std::invalid_argument("single-query attention got tensors of mismatched shapes");
    }
    const std::int64_t blocks = (positions + blockPositions - 1) / blockPositions;
    thread_local std::vector<BlockSummary> summaries;
    thread_local std::vector<float> weighted;
    summaries.resize(static_cast<std::size_t>(heads * blocks));
    weighted.resize(static_cast<std::size_t>(heads * blocks * width));
    const float* q = query.data();
    float* p = probabilities.data();
    BlockSummary* summary = summaries.data();
    float* partial = weighted.data();
    float* o = output.data();
    // Each head's blocks brought to its largest score: the output and the probabilities.
    const auto combine = [&](std::int64_t h) {
        const BlockSummary* own = summary + h * blocks;
        float largest = -std::numeric_limits<float>::infinity();
        for (std::int64_t b = 0; b < blocks; ++b) {
            largest = std::max(largest, own[b].largest);
        }
        float sum = 0;
        for (std::int64_t b = 0; b < blocks; ++b) {
            sum += own[b].sum * std::exp(own[b].largest - largest);
        }
        float* out = o + h * width;
        std::fill(out, out + width, 0.0F);
        for (std::int64_t b = 0; b < blocks; ++b) {
            const float factor = std::exp(own[b].largest - largest) / sum;
            const float* block = partial + (h * blocks + b) * width;
            for (std::int64_t c = 0; c < width; ++c) {
                out[c] += factor * block[c];
            }
            float* blockProbabilities = p + h * positions + b * blockPositions;
            const std::int64_t count = std::min(blockPositions, positions - b * blockPositions);
            for (std::int64_t j = 0; j < count; ++j) {
                blockProbabilities[j] *= factor;
            }
        }
    };
    StepThreads::parallelFor(heads * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
            const std::int64_t h = task / blocks;
            const std::int64_t first = (task % blocks) * blockPositions;
            const std::int64_t offset = h * cache.capacity * width + first * width;
            summary[task] = attendBlock(q + h * width, cache.keys + offset, cache.values + offset,
                                        std::min(blockPositions, positions - first), width, scale,
                                        p + h * positions + first, partial + task * width);
            // A head of a single block is finished by the task that attended to it, saving a loop.
            if (blocks == 1) {
                combine(h);
            }
        }
    });
    if (blocks > 1) {
        StepThreads::parallelFor(heads, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t h = begin; h < end; ++h) {
                combine(h);
            }
        });
    }
}

}  // namespace SpeechRuntime
