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
    const std::int64_t heads = keys.size(0);
    const std::int64_t capacity = keys.size(1);
    const std::int64_t width = keys.size(2);
    if (!query.is_contiguous() || !keys.is_contiguous() || !values.is_contiguous() || query.numel() != heads * width ||
        values.sizes() != keys.sizes() || positions < 1 || positions > capacity) {
        throw std::invalid_argument("single-query attention got tensors of mismatched shapes");
    }
    SingleQueryAttention result{torch::empty({1, heads * width}), torch::empty({heads, positions})};
    const float* q = query.data_ptr<float>();
    const float* k = keys.data_ptr<float>();
    const float* v = values.data_ptr<float>();
    float* p = result.probabilities.data_ptr<float>();
    float* o = result.output.data_ptr<float>();
    const auto factor = static_cast<float>(scale);
    StepThreads::parallelFor(heads, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t h = begin; h < end; ++h) {
            attendHead(q + h * width, k + h * capacity * width, v + h * capacity * width, positions, width, factor,
                       p + h * positions, o + h * width);
        }
    });
    return result;
}

}  // namespace SpeechRuntime
