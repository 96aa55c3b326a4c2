// Exact weighted one-dimensional k-means by dynamic programming. Row r of the programme holds,
// for every prefix of the values, the least cost of cutting it into r + 1 clusters; each row is
// filled by divide and conquer over the monotone split positions, so a row costs about
// n log n cost evaluations instead of n^2. Only two rows of costs live at a time; the split
// tables of all rows are kept for the back-tracking.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "DarrowvaneCore/Palettizer.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DARROWVANE_HAS_AVX 1
#include <immintrin.h>
#else
#define DARROWVANE_HAS_AVX 0
#endif

namespace DarrowvaneCore::Palettizer {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

class Programme {
public:
    Programme(std::span<const double> values, std::span<const double> weights) {
        const std::size_t n = values.size();
        w_.assign(n + 1, 0.0);
        x_.assign(n + 1, 0.0);
        q_.assign(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            w_[i + 1] = w_[i] + weights[i];
            x_[i + 1] = x_[i] + weights[i] * values[i];
            q_[i + 1] = q_[i] + values[i] * (weights[i] * values[i]);
        }
    }

    // Cost of the cluster holding values j ... m - 1.
    double cost(std::int32_t j, std::int32_t m) const {
        const double weight = w_[m] - w_[j];
        if (!(weight > 0)) {
            return 0;
        }
        const double sum = x_[m] - x_[j];
        const double result = (q_[m] - q_[j]) - sum * sum / weight;
        // Rounding can make a cluster of equal values slightly negative; NaN counts as 0 as well.
        return result > 0 ? result : 0;
    }

    // Fills next[lo...hi] from previous, trying split j in optLo...optHi for each position.
    void solve(std::int32_t lo, std::int32_t hi, std::int32_t optLo, std::int32_t optHi) {
        while (lo <= hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            const std::int32_t upper = std::min(optHi, mid - 1);
            double best = infinity;
            std::int32_t bestSplit = optLo;
            std::int32_t j = optLo;
#if DARROWVANE_HAS_AVX
            static const bool hasAVX = __builtin_cpu_supports("avx");
            if (hasAVX) {
                j = scanWithAVX(optLo, upper, mid, best, bestSplit);
            }
#endif
            for (; j <= upper; ++j) {
                if (previous[j] >= best) {
                    continue;  // a cost is never negative, so this candidate cannot be smaller
                }
                const double candidate = previous[j] + cost(j, mid);
                if (candidate < best) {
                    best = candidate;
                    bestSplit = j;
                }
            }
            next[mid] = best;
            split[mid] = bestSplit;
            solve(lo, mid - 1, optLo, bestSplit);
            // The right half as a loop instead of a second recursive call.
            lo = mid + 1;
            optLo = bestSplit;
        }
    }

    std::vector<double> previous;
    std::vector<double> next;
    std::vector<std::int32_t> split;

private:
#if DARROWVANE_HAS_AVX
    // The candidates of splits first, first + 1, ... for position m four at a time, each computed
    // as cost() does it, then taken in order as the scalar loop takes them. Returns the first
    // split not yet tried.
    __attribute__((target("avx"))) std::int32_t scanWithAVX(std::int32_t first, std::int32_t upper, std::int32_t m,
                                                           double& best, std::int32_t& bestSplit) const {
        const __m256d zero = _mm256_setzero_pd();
        const __m256d weightTo = _mm256_set1_pd(w_[m]);
        const __m256d sumTo = _mm256_set1_pd(x_[m]);
        const __m256d squaresTo = _mm256_set1_pd(q_[m]);
        std::int32_t j = first;
        for (; j + 3 <= upper; j += 4) {
            // Adding a cost, which is never negative, cannot take a candidate below its previous
            // row's entry, so a group whose entries are all at least the best cannot win.
            const __m256d before = _mm256_loadu_pd(&previous[j]);
            if (_mm256_movemask_pd(_mm256_cmp_pd(before, _mm256_set1_pd(best), _CMP_GE_OQ)) == 0xF) {
                continue;
            }
            const __m256d weight = _mm256_sub_pd(weightTo, _mm256_loadu_pd(&w_[j]));
            const __m256d sum = _mm256_sub_pd(sumTo, _mm256_loadu_pd(&x_[j]));
            const __m256d squares = _mm256_sub_pd(squaresTo, _mm256_loadu_pd(&q_[j]));
            __m256d cost = _mm256_sub_pd(squares, _mm256_div_pd(_mm256_mul_pd(sum, sum), weight));
            cost = _mm256_and_pd(cost, _mm256_cmp_pd(cost, zero, _CMP_GT_OQ));
            cost = _mm256_and_pd(cost, _mm256_cmp_pd(weight, zero, _CMP_GT_OQ));
            alignas(32) double candidates[4];
            _mm256_store_pd(candidates, _mm256_add_pd(before, cost));
            for (std::int32_t k = 0; k < 4; ++k) {
                if (candidates[k] < best) {
                    best = candidates[k];
                    bestSplit = j + k;
                }
            }
        }
        return j;
    }
#endif

    std::vector<double> w_;
    std::vector<double> x_;
    std::vector<double> q_;
};

}  // namespace

std::vector<std::int32_t> optimalBoundaries(std::span<const double> values, std::span<const double> weights,
                                            int clusters) {
    const std::size_t size = values.size();
    if (size >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::invalid_argument("optimal boundaries: too many values");
    }
    if (weights.size() < size) {
        throw std::invalid_argument("optimal boundaries: fewer weights than values");
    }
    if (clusters < 1 || static_cast<std::size_t>(clusters) > size) {
        throw std::invalid_argument("optimal boundaries: the cluster count must lie between 1 and the value count");
    }
    const auto n = static_cast<std::int32_t>(size);
    Programme programme(values, weights.first(size));

    programme.previous.resize(size + 1);
    for (std::int32_t m = 0; m <= n; ++m) {
        programme.previous[m] = programme.cost(0, m);
    }
    std::vector<std::vector<std::int32_t>> splits;
    splits.reserve(static_cast<std::size_t>(clusters - 1));
    for (std::int32_t row = 1; row < clusters; ++row) {
        programme.next.assign(size + 1, infinity);
        programme.split.assign(size + 1, 0);
        programme.solve(row + 1, n, row, n - 1);
        splits.push_back(std::move(programme.split));
        std::swap(programme.previous, programme.next);
    }

    std::vector<std::int32_t> ends(static_cast<std::size_t>(clusters));
    std::int32_t end = n;
    for (std::int32_t row = clusters - 1; row >= 1; --row) {
        ends[row] = end;
        end = splits[row - 1][end];
    }
    ends[0] = end;
    return ends;
}

}  // namespace DarrowvaneCore::Palettizer
