#include "SpeechRuntime/SingleQueryAttention.hpp"

#include "SpeechRuntime/StepThreads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

// Eight running sums, which the compiler keeps in vector registers without reordering any sum.
float dot(const float* a, const float* b, std::int64_t count) {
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

void attendHead(const float* query, const float* keys, const float* values, std::int64_t positions,
                std::int64_t width, float scale, float* probabilities, float* output) {
    float largest = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < positions; ++j) {
        probabilities[j] = dot(keys + j * width, query, width) * scale;
        largest = std::max(largest, probabilities[j]);
    }
    float sum = 0;
    for (std::int64_t j = 0; j < positions; ++j) {
        probabilities[j] = std::exp(probabilities[j] - largest);
        sum += probabilities[j];
    }
    const float reciprocal = 1.0F / sum;
    std::fill(output, output + width, 0.0F);
    for (std::int64_t j = 0; j < positions; ++j) {
        probabilities[j] *= reciprocal;
        const float weight = probabilities[j];
        const float* row = values + j * width;
        for (std::int64_t c = 0; c < width; ++c) {
            output[c] += weight * row[c];
        }
    }
}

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
    const float* q = query.data();
    float* p = probabilities.data();
    float* o = output.data();
    StepThreads::parallelFor(heads, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t h = begin; h < end; ++h) {
            attendHead(q + h * width, cache.keys + h * cache.capacity * width, cache.values + h * cache.capacity * width,
                       positions, width, scale, p + h * positions, o + h * width);
        }
    });
}

}  // namespace SpeechRuntime
