/*
 * Converts between 32-bit floats and the bit patterns of IEEE binary16 and bfloat16 by integer
 * arithmetic on the float's bits. Narrowing rounds to nearest even from the discarded low bits,
 * and widening is exact.
 */
#include "QuillmarkCore/HalfFloat.hpp"

#include <bit>

namespace QuillmarkCore::HalfFloat {

std::uint16_t halfBits(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {  // infinity or NaN
        // A NaN keeps bit 9 set so that it cannot collapse into the infinity pattern 0x7c00.
        return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
    }
    if (magnitude >= 0x477ff000u) {  // rounds to a value beyond 65504
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    if (magnitude < 0x38800000u) {  // below the smallest normal half: a subnormal or zero
        if (magnitude < 0x33000000u) {  // below half of the smallest subnormal
            return static_cast<std::uint16_t>(sign);
        }
        const std::uint32_t exponent = magnitude >> 23;
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        // Example: the smallest subnormal half, 2^-24, has float exponent field 103, so shift is
        // 23 and the mantissa with its implicit bit, 0x800000, becomes 1.
        const std::uint32_t shift = 126u - exponent;  // 14..24 for this range
        std::uint32_t result = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (remainder > halfway || (remainder == halfway && (result & 1u) != 0)) {
            ++result;
        }
        return static_cast<std::uint16_t>(sign | result);
    }
    // Rebiases the exponent from 127 to 15 by subtracting 112 in the exponent field. For 1.0f,
    // 0x3f800000 >> 13 is 0x1fc00, and minus 0x1c000 that gives 0x3c00.
    std::uint32_t result = ((magnitude >> 13) - (112u << 10));
    const std::uint32_t remainder = magnitude & 0x1fffu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (result & 1u) != 0)) {
        ++result;  // a carry into the exponent is the correct rounding
    }
    return static_cast<std::uint16_t>(sign | result);
}

float fromHalfBits(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    std::uint32_t mantissa = bits & 0x3ffu;
    if (exponent == 0x1fu) {
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    }
    if (exponent != 0) {
        return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
    }
    if (mantissa == 0) {
        return std::bit_cast<float>(sign);
    }
    // Example: the bits 0x0001 shift left ten times until bit 10 is set, leaving e at 103, which
    // is 2^-24.
    std::uint32_t e = 113;  // normalise the subnormal
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --e;
    }
    return std::bit_cast<float>(sign | (e << 23) | ((mantissa & 0x3ffu) << 13));
}

std::uint16_t bfloat16Bits(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7fffffffu) > 0x7f800000u) {
        // Forces a mantissa bit, so that truncating a NaN whose payload lies only in the low 16
        // bits cannot produce the infinity pattern.
        return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    }
    // Adding 0x7fff plus the kept half's lowest bit rounds ties to even: 0x3f808000 becomes 0x3f80
    // and 0x3f818000 becomes 0x3f82. The largest finite floats carry into infinity.
    const std::uint32_t rounding = 0x7fffu + ((bits >> 16) & 1u);
    return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

float fromBfloat16Bits(std::uint16_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }

}  // namespace QuillmarkCore::HalfFloat
