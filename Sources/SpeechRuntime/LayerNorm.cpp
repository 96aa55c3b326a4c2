/*
 * Normalises one row in two passes over x, the mean first and then the squared deviations from it.
 */
#include "SpeechRuntime/LayerNorm.hpp"

#include <cmath>
#include <stdexcept>

namespace SpeechRuntime {

void layerNorm(std::span<const float> x, std::span<const float> weight, std::span<const float> bias,
               std::span<float> out) {
    if (x.empty() || weight.size() != x.size() || bias.size() != x.size() || out.size() != x.size()) {
        throw std::invalid_argument("a layer normalisation got rows of different sizes");
    }
    double sum = 0;
    for (const float v : x) {
        sum += v;
    }
    const double mean = sum / static_cast<double>(x.size());
    double squares = 0;
    for (const float v : x) {
        squares += (v - mean) * (v - mean);
    }
    // The variance divides by the size, as torch::layer_norm does. For a constant row such as [2,
    // 2, 2], squares is 0, ε keeps scale finite (≈ 316) and out[i] is just bias[i].
    const double scale = 1.0 / std::sqrt(squares / static_cast<double>(x.size()) + layerNormEpsilon);
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<float>((x[i] - mean) * scale) * weight[i] + bias[i];
    }
}

}  // namespace SpeechRuntime
