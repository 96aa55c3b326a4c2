/*
 * Implements every draw on a single 64-bit state that each next() call advances by a fixed
 * increment. Bounded, floating-point and shuffle draws are all built from whole next() outputs, so
 * the number of outputs a draw consumes decides the rest of the sequence.
 */
#include "FineTuneData/SeededRandom.hpp"

namespace FineTuneData {
namespace {
// Holds the full 128-bit product of a 64-bit output and a bound.
__extension__ typedef unsigned __int128 UInt128;
}  // namespace

std::uint64_t SeededRandom::next() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t SeededRandom::next(std::uint64_t upperBound) {
    const std::uint64_t b = upperBound;
    // The high 64 bits of output × bound are the result. The low 64 bits decide whether the draw
    // falls in the over-represented part and must be redrawn.
    UInt128 product = static_cast<UInt128>(next()) * b;
    auto low = static_cast<std::uint64_t>(product);
    if (low < b) {
        // (0 − b) % b is 2^64 mod b, the number of low values to reject. For b = 3 it is 1, so
        // only a low half of 0 is redrawn. It is computed only when low < b, because t is always
        // below b.
        const std::uint64_t t = (0 - b) % b;
        while (low < t) {
            product = static_cast<UInt128>(next()) * b;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::uint32_t SeededRandom::next(std::uint32_t upperBound) {
    const std::uint32_t b = upperBound;
    // Each try uses only the low 32 bits of one 64-bit output.
    std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * b;
    auto low = static_cast<std::uint32_t>(product);
    if (low < b) {
        const std::uint32_t t = (0U - b) % b;
        while (low < t) {
            product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * b;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

std::int64_t SeededRandom::integer(std::int64_t count) {
    return static_cast<std::int64_t>(next(static_cast<std::uint64_t>(count)));
}

double SeededRandom::doubleBelow(double a, double b) {
    for (;;) {
        const std::uint64_t r = next() & ((std::uint64_t{1} << 53) - 1);
        const double u = static_cast<double>(r) * 0x1p-53;
        const double d = b - a;
        const double p = d * u;
        const double v = a + p;
        // Rounding a + (b − a)u can reach b when u is near 1. That result is discarded and another
        // output is taken.
        if (v != b) {
            return v;
        }
    }
}

float SeededRandom::floatBelow(float a, float b) {
    for (;;) {
        const std::uint32_t r = static_cast<std::uint32_t>(next()) & ((1U << 24) - 1);
        const float u = static_cast<float>(r) * 0x1p-24f;
        const float d = b - a;
        const float p = d * u;
        const float v = a + p;
        if (v != b) {
            return v;
        }
    }
}

double SeededRandom::doubleThrough(double a, double b) {
    constexpr std::uint64_t steps = std::uint64_t{1} << 53;
    return doubleThroughStep(a, b, next(steps + 1));
}

double SeededRandom::doubleThroughStep(double a, double b, std::uint64_t step) {
    // The last step returns b itself, because a + (b − a) × 1 may round away from b.
    if (step == std::uint64_t{1} << 53) {
        return b;
    }
    const double u = static_cast<double>(step) * 0x1p-53;
    const double d = b - a;
    const double p = d * u;
    return a + p;
}

float SeededRandom::floatThrough(float a, float b) {
    constexpr std::uint32_t steps = 1U << 24;
    const std::uint32_t r = next(steps + 1);
    // As in doubleThroughStep, the extra step gives exactly b.
    if (r == steps) {
        return b;
    }
    const float u = static_cast<float>(r) * 0x1p-24f;
    const float d = b - a;
    const float p = d * u;
    return a + p;
}

}  // namespace FineTuneData
