// The outlier mask by the three-sigma rule over the sample standard deviation.
#include "DarrowvaneCore/OutlierDecomposition.hpp"

#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DARROWVANE_HAS_AVX 1
#include <immintrin.h>
#else
#define DARROWVANE_HAS_AVX 0
#endif

namespace DarrowvaneCore::OutlierDecomposition {
namespace {

// Handles whole spans on processors without AVX and the last one to three values of the AVX path.
// The outlier count does not depend on keepOutliers; a value is zeroed when its outlier flag
// differs from keepOutliers, so false clears outliers and true clears inliers.
std::int64_t cutPortably(float* values, std::size_t count, const Limits& limits, bool keepOutliers) {
    std::int64_t outliers = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool outlier = limits.isOutlier(values[i]);
        outliers += outlier ? 1 : 0;
        if (outlier != keepOutliers) {
            values[i] = 0;
        }
    }
    return outliers;
}

#if DARROWVANE_HAS_AVX
// limit < |value - mean| on four values widened to doubles, exactly as isOutlier() computes it.
__attribute__((target("avx,popcnt"))) std::int64_t cutWithAVX(float* values, std::size_t count, const Limits& limits,
                                                               bool keepOutliers) {
    const __m256d mean = _mm256_set1_pd(limits.mean);
    const __m256d limit = _mm256_set1_pd(limits.limit);
    // Negative zero has only the sign bit set, so the andnot below clears that bit and leaves the
    // absolute value.
    const __m256d signBit = _mm256_set1_pd(-0.0);
    std::int64_t outliers = 0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 group = _mm_loadu_ps(values + i);
        // The float is widened before subtracting, just as isOutlier() promotes the value to
        // double to subtract the double mean, so both paths compare the same numbers.
        const __m256d distance = _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_cvtps_pd(group), mean));
        // An ordered, quiet comparison is false when the limit is not a number, so one- and
        // zero-value limits mark nothing, as in the scalar path.
        const __m256d outlier = _mm256_cmp_pd(limit, distance, _CMP_LT_OQ);
        outliers += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(outlier)));
        // Each all-ones or all-zeros 64-bit lane narrowed to a 32-bit lane of the same bits.
        const __m256 wide = _mm256_castpd_ps(outlier);
        // Elements 0 and 2 of each 128-bit half are the low words of the 64-bit lanes, giving
        // flags for values 0 to 3 in order.
        const __m128 flags =
            _mm_shuffle_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1), _MM_SHUFFLE(2, 0, 2, 0));
        // And keeps the outliers; andnot keeps the inliers, writing 0 over the rest.
        _mm_storeu_ps(values + i, keepOutliers ? _mm_and_ps(flags, group) : _mm_andnot_ps(flags, group));
    }
    return outliers + cutPortably(values + i, count - i, limits, keepOutliers);
}

// Both features are checked because cutWithAVX is compiled for avx and popcnt.
bool processorHasAVX() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("popcnt"); }
#endif

}  // namespace

std::int64_t cut(std::span<float> values, const Limits& limits, bool keepOutliers) {
#if DARROWVANE_HAS_AVX
    static const bool hasAVX = processorHasAVX();
    if (hasAVX) {
        return cutWithAVX(values.data(), values.size(), limits, keepOutliers);
    }
#endif
    return cutPortably(values.data(), values.size(), limits, keepOutliers);
}

Limits limits(std::span<const float> values) {
    if (values.empty()) {
        // Both values are not a number here, so isOutlier() is false for every value.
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
