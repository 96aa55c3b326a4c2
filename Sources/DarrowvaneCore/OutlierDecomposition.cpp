// The outlier mask by the three-sigma rule over the sample standard deviation.
#include "DarrowvaneCore/OutlierDecomposition.hpp"

#include <cmath>

namespace DarrowvaneCore::OutlierDecomposition {

std::vector<bool> outlierMask(std::span<const float> values) {
    std::vector<bool> mask(values.size(), false);
    if (values.empty()) {
        return mask;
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
    // With one value this is 0 / 0, not a number, and no comparison below holds.
    const double limit = 3 * std::sqrt(squares / (n - 1));
    for (std::size_t i = 0; i < values.size(); ++i) {
        mask[i] = limit < std::fabs(values[i] - mean);
    }
    return mask;
}

}  // namespace DarrowvaneCore::OutlierDecomposition
