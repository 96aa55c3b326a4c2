// Rows of the half-precision matrix-vector product with F16C and FMA. This file alone is compiled with
// those instruction sets (see CMakeLists.txt): it includes nothing but the intrinsics, so no inline
// function built for them can stand in for the ordinary build of it elsewhere in the program.
#include "SpeechRuntime/HalfMatrixVectorRows.hpp"

#if defined(__F16C__) && defined(__FMA__)
#include <immintrin.h>

namespace SpeechRuntime::HalfMatrixVectorRows {
namespace {

// Eight halves widened and multiplied into the sum.
inline __m256 addProduct(__m256 sum, const std::uint16_t* halves, const float* x) {
    const __m256 widened = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves)));
    return _mm256_fmadd_ps(widened, _mm256_loadu_ps(x), sum);
}

inline float total(__m256 sum) {
    const __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    const __m128 pair = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

// Left to the hardware prefetcher, one core streams a row at about nine tenths of the rate at which it
// sums plain memory: the widening and multiplying leave too few lines in flight. Asking for the line
// 8 KiB ahead into the second-level cache closes most of that gap (products 10-20 % faster on two
// cores). A prefetch never faults, so reaching past the matrix's end is harmless.
constexpr std::uintptr_t prefetchDistance = 8192;

inline void prefetchAhead(const std::uint16_t* halves) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(halves) + prefetchDistance),
                 _MM_HINT_T1);
}

float dot(const std::uint16_t* row, const float* x, std::size_t columns) {
    // Four independent sums keep four multiply-adds in flight.
    __m256 sum0 = _mm256_setzero_ps();
    __m256 sum1 = _mm256_setzero_ps();
    __m256 sum2 = _mm256_setzero_ps();
    __m256 sum3 = _mm256_setzero_ps();
    std::size_t c = 0;
    for (; c + 32 <= columns; c += 32) {
        prefetchAhead(row + c);
        sum0 = addProduct(sum0, row + c, x + c);
        sum1 = addProduct(sum1, row + c + 8, x + c + 8);
        sum2 = addProduct(sum2, row + c + 16, x + c + 16);
        sum3 = addProduct(sum3, row + c + 24, x + c + 24);
    }
    for (; c + 8 <= columns; c += 8) {
        sum0 = addProduct(sum0, row + c, x + c);
    }
    if (c < columns) {
        // The last few columns, padded with zeros to a group of eight.
        std::uint16_t halves[8] = {};
        float values[8] = {};
        for (std::size_t i = 0; c + i < columns; ++i) {
            halves[i] = row[c + i];
            values[i] = x[c + i];
        }
        sum1 = addProduct(sum1, halves, values);
    }
    return total(_mm256_add_ps(_mm256_add_ps(sum0, sum1), _mm256_add_ps(sum2, sum3)));
}

}  // namespace

void withInstructions(const std::uint16_t* matrix, std::size_t columns, const float* x, float* sums,
                      std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
        sums[r - begin] = dot(matrix + r * columns, x, columns);
    }
}

}  // namespace SpeechRuntime::HalfMatrixVectorRows
#endif
