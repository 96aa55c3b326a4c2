#include "Platform/Float16.hpp"

#include <bit>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVELIN_HAS_F16C 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define ORVELIN_HAS_F16C 0
#endif

namespace Platform::Half {
namespace {

// Rounds `significand >> shift` to the nearest integer, ties to even (shift >= 1).
template <typename Bits>
Bits shiftRoundingToEven(Bits significand, int shift) {
    const Bits kept = significand >> shift;
    const Bits rest = significand & ((Bits{1} << shift) - 1);
    const Bits halfway = Bits{1} << (shift - 1);
    return kept + ((rest > halfway || (rest == halfway && (kept & 1) != 0)) ? 1 : 0);
}

// Narrows a binary32 or binary64 bit pattern with one rounding step. `Bits` is the unsigned type
// of the source width, `fractionBits` and `bias` describe its format.
template <typename Bits, int fractionBits, int bias>
Float16 narrow(Bits source) {
    constexpr int width = static_cast<int>(sizeof(Bits) * 8);
    constexpr int exponentBits = width - 1 - fractionBits;
    constexpr Bits exponentMax = (Bits{1} << exponentBits) - 1;
    constexpr Bits fractionMask = (Bits{1} << fractionBits) - 1;

    const auto sign = static_cast<std::uint16_t>((source >> (width - 1)) << 15);
    const Bits exponentField = (source >> fractionBits) & exponentMax;
    const Bits fraction = source & fractionMask;

    if (exponentField == exponentMax) {
        if (fraction == 0) {
            return {static_cast<std::uint16_t>(sign | 0x7C00)};
        }
        const auto payload = static_cast<std::uint16_t>(fraction >> (fractionBits - 10));
        return {static_cast<std::uint16_t>(sign | 0x7E00 | payload)};
    }
    if (exponentField == 0) {
        // Zeros and source subnormals: all lie far below half of the smallest half subnormal.
        return {sign};
    }

    const int exponent = static_cast<int>(exponentField) - bias;
    const Bits significand = fraction | (Bits{1} << fractionBits);
    if (exponent > 15) {
        return {static_cast<std::uint16_t>(sign | 0x7C00)};
    }
    if (exponent >= -14) {
        // A carry out of the rounded significand moves into the exponent, up to infinity.
        const Bits rounded = shiftRoundingToEven(significand, fractionBits - 10);
        const auto magnitude = static_cast<std::uint16_t>((static_cast<Bits>(exponent + 15) << 10) + rounded - 0x400);
        return {static_cast<std::uint16_t>(sign | magnitude)};
    }
    // Subnormal result in units of 2^-24; a carry to 0x400 is the smallest normal, encoded alike.
    const int shift = fractionBits - 10 + (-14 - exponent);
    if (shift > fractionBits + 1) {
        return {sign};
    }
    const Bits rounded = shiftRoundingToEven(significand, shift);
    return {static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(rounded))};
}

std::uint32_t widenBits(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const std::uint32_t fraction = half & 0x3FF;
    if (exponent == 0x1F) {
        return sign | 0x7F800000 | (fraction << 13);
    }
    if (exponent == 0) {
        // fraction · 2^-24 is exact in binary32: a small integer times a power of two.
        const float magnitude = static_cast<float>(fraction) * 0x1p-24f;
        return sign | std::bit_cast<std::uint32_t>(magnitude);
    }
    return sign | ((exponent + 112) << 23) | (fraction << 13);
}

float widenedAt(const std::uint8_t* bytes, std::size_t index) {
    const auto half = static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    return std::bit_cast<float>(widenBits(half));
}

void widenPortably(const std::uint8_t* bytes, std::size_t count, float* target) {
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = widenedAt(bytes, i);
    }
}

#if ORVELIN_HAS_F16C
// AVX (which includes the system saving the wide registers) and the half conversion instructions.
// Not every compiler knows "f16c" as a feature name, so that bit comes from CPUID directly.
bool processorHasF16C() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

// Eight halves per instruction. The instruction quiets signalling NaNs, so a group holding an
// infinity or NaN is widened the exact scalar way. Non-temporal stores need a 32-byte aligned
// target, so the values before the first aligned float are widened one by one.
template <bool nonTemporal>
__attribute__((target("avx,f16c"))) void widenWithF16C(const std::uint8_t* bytes, std::size_t count, float* target) {
    std::size_t i = 0;
    if constexpr (nonTemporal) {
        for (; i < count && reinterpret_cast<std::uintptr_t>(target + i) % 32 != 0; ++i) {
            target[i] = widenedAt(bytes, i);
        }
    }
    const __m128i exponentMask = _mm_set1_epi16(0x7C00);
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        const __m128i special = _mm_cmpeq_epi16(_mm_and_si128(halves, exponentMask), exponentMask);
        __m256 floats;
        if (_mm_movemask_epi8(special) != 0) {
            alignas(32) float group[8];
            for (std::size_t j = 0; j < 8; ++j) {
                group[j] = widenedAt(bytes, i + j);
            }
            floats = _mm256_load_ps(group);
        } else {
            floats = _mm256_cvtph_ps(halves);
        }
        if constexpr (nonTemporal) {
            _mm256_stream_ps(target + i, floats);
        } else {
            _mm256_storeu_ps(target + i, floats);
        }
    }
    if constexpr (nonTemporal) {
        _mm_sfence();  // order the streamed stores before anything the caller does next
    }
    for (; i < count; ++i) {
        target[i] = widenedAt(bytes, i);
    }
}

// Eight floats per instruction, rounding to nearest even as narrow<>() does. Groups holding an
// infinity or NaN take the scalar way, so NaN payloads are kept exactly as fromFloat() keeps them;
// so does everything when flushing of tiny results to zero is switched on for this thread.
__attribute__((target("avx,f16c"))) void narrowWithF16C(const float* values, std::size_t count, Float16* out) {
    constexpr unsigned int flushToZero = 0x8000;
    std::size_t i = 0;
    if ((_mm_getcsr() & flushToZero) == 0) {
        // The exponent bits alone read as a float are infinity exactly when they are all ones.
        const __m256 exponentMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7F800000));
        for (; i + 8 <= count; i += 8) {
            const __m256 group = _mm256_loadu_ps(values + i);
            const __m256 special = _mm256_cmp_ps(_mm256_and_ps(group, exponentMask), exponentMask, _CMP_EQ_OQ);
            if (_mm256_movemask_ps(special) != 0) {
                for (std::size_t j = i; j < i + 8; ++j) {
                    out[j] = fromFloat(values[j]);
                }
                continue;
            }
            const __m128i halves = _mm256_cvtps_ph(group, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), halves);
        }
    }
    for (; i < count; ++i) {
        out[i] = fromFloat(values[i]);
    }
}
#endif

// Below this many output bytes the widened values are likely read again while still cached, so
// they are stored the ordinary way.
constexpr std::size_t nonTemporalBytes = 8u << 20;

}  // namespace

Float16 fromFloat(float value) { return narrow<std::uint32_t, 23, 127>(std::bit_cast<std::uint32_t>(value)); }

Float16 fromDouble(double value) { return narrow<std::uint64_t, 52, 1023>(std::bit_cast<std::uint64_t>(value)); }

float toFloat(Float16 value) { return std::bit_cast<float>(widenBits(value.bits)); }

void narrow(std::span<const float> values, std::span<Float16> out) {
    if (out.size() < values.size()) {
        throw std::invalid_argument("narrowing needs room for one half per float");
    }
#if ORVELIN_HAS_F16C
    if (available(Widening::instructions)) {
        narrowWithF16C(values.data(), values.size(), out.data());
        return;
    }
#endif
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = fromFloat(values[i]);
    }
}

bool available(Widening method) {
    if (method == Widening::portable) {
        return true;
    }
#if ORVELIN_HAS_F16C
    static const bool hasF16C = processorHasF16C();
    return hasF16C;
#else
    return false;
#endif
}

void widen(std::span<const std::uint8_t> littleEndian, std::span<float> out, Widening method) {
    const std::size_t count = littleEndian.size() / 2;
    if (out.size() < count) {
        throw std::invalid_argument("widening needs room for one float per half");
    }
    if (!available(method)) {
        throw std::invalid_argument("this processor lacks the half conversion instructions");
    }
    switch (method) {
        case Widening::portable:
            widenPortably(littleEndian.data(), count, out.data());
            return;
#if ORVELIN_HAS_F16C
        case Widening::instructions:
            widenWithF16C<false>(littleEndian.data(), count, out.data());
            return;
        case Widening::instructionsNonTemporal:
            widenWithF16C<true>(littleEndian.data(), count, out.data());
            return;
#else
        default:
            return;
#endif
    }
}

void widen(std::span<const std::uint8_t> littleEndian, std::span<float> out) {
    Widening method = Widening::portable;
    if (available(Widening::instructions)) {
        method =
            littleEndian.size() * 2 >= nonTemporalBytes ? Widening::instructionsNonTemporal : Widening::instructions;
    }
    widen(littleEndian, out, method);
}

void widen(std::span<const Float16> halves, std::span<float> out) {
    static_assert(sizeof(Float16) == 2);
    widen(std::span(reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2), out);
}

std::vector<Float16> fromLittleEndian(std::span<const std::uint8_t> bytes) {
    std::vector<Float16> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i].bits = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return values;
}

std::vector<std::uint8_t> littleEndianBytes(std::span<const Float16> values) {
    std::vector<std::uint8_t> bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(values[i].bits & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(values[i].bits >> 8);
    }
    return bytes;
}

}  // namespace Platform::Half
