// The relative difference of two value lists against the second as reference.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "DarrowvaneCore/WeightEncoding.hpp"

namespace DarrowvaneCore {

double relativeDifference(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("relative difference: the two lists differ in length");
    }
    // Empty lists compare as equal, so the zero-denominator branch below only sees non-empty
    // all-zero references.
    if (b.empty()) {
        return 0;
    }
    double numerator = 0;
    double denominator = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Each element is widened before subtracting and squaring, so large floats cannot overflow
        // float range when squared.
        const double difference = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        numerator += difference * difference;
        denominator += static_cast<double>(b[i]) * static_cast<double>(b[i]);
    }
    if (denominator == 0) {
        return numerator == 0 ? 0 : std::numeric_limits<double>::infinity();
    }
    // For a = {1, 2} and b = {1, 1}: numerator 1, denominator 2, result sqrt(0.5) ≈ 0.707.
    return std::sqrt(numerator / denominator);
}

}  // namespace DarrowvaneCore
