// The split of a weight tensor into an inlier half and an outlier half: values further than three
// sample standard deviations from the mean are outliers. The template stores the two halves as
// separate constants (the inliers palettized, the outliers sparse).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace DarrowvaneCore::OutlierDecomposition {

// The mean of a list and three times its sample standard deviation, both in double precision
// summed in list order. With one value the limit is not a number; with none both are.
struct Limits {
    double mean = 0;
    double limit = 0;

    // 3 * standard deviation < |value - mean|; never true when the limit is not a number.
    bool isOutlier(float value) const { return limit < std::fabs(value - mean); }
};

Limits limits(std::span<const float> values);

// Sets to 0 every value that is an outlier by the limits when `keepOutliers` is false, and every
// other value when it is true; returns the number of outliers. Four at a time where the processor
// has AVX, with the same comparisons.
std::int64_t cut(std::span<float> values, const Limits& limits, bool keepOutliers);

// One flag per value, true for an outlier: 3 * standard deviation < |value - mean|, mean and
// sample standard deviation taken in double precision in list order. A list of one value has no
// deviation and no outlier; an empty list gives an empty mask. Pure; never throws.
std::vector<bool> outlierMask(std::span<const float> values);

}  // namespace DarrowvaneCore::OutlierDecomposition
