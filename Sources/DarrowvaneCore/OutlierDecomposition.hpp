// The split of a weight tensor into an inlier half and an outlier half: values further than three
// sample standard deviations from the mean are outliers. The template stores the two halves as
// separate constants (the inliers palettized, the outliers sparse).
#pragma once

#include <span>
#include <vector>

namespace DarrowvaneCore::OutlierDecomposition {

// One flag per value, true for an outlier: 3 * standard deviation < |value - mean|, mean and
// sample standard deviation taken in double precision in list order. A list of one value has no
// deviation and no outlier; an empty list gives an empty mask. Pure; never throws.
std::vector<bool> outlierMask(std::span<const float> values);

}  // namespace DarrowvaneCore::OutlierDecomposition
