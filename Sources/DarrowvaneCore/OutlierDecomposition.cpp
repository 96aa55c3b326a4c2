// The outlier mask by the three-sigma rule over the sample standard deviation.
#include "DarrowvaneCore/OutlierDecomposition.hpp"

#include <limits>

namespace DarrowvaneCore::OutlierDecomposition {

Limits limits(std::span<const float> values) {
    if (values.empty()) {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    const auto n = static_cast<double>(values.size());
    double sum = 0;
    for (const float value : values) {
        sum += value;
    }
    const double mean = sum / n;
    double squares = 0;
    for (const float value : values) {
        const double deviation = value - mean;
        squares += deviation * deviation;
    }
    // With one value this is 0 / 0, not a number, and no comparison with it holds.
    return {mean, 3 * std::sqrt(squares / (n - 1))};
}

std::vector<bool> outlierMask(std::span<const float> values) {
    const Limits bounds = limits(values);
    std::vector<bool> mask(values.size(), false);
    for (std::size_t i = 0; i < values.size(); ++i) {
        mask[i] = bounds.isOutlier(values[i]);
    }
    return mask;
}

}  // namespace DarrowvaneCore::OutlierDecomposition
