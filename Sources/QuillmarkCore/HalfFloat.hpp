// 16-bit floating-point conversions without the array library, for code that writes or reads
// checkpoint bytes directly: IEEE binary16 ("F16") and bfloat16 ("BF16"), rounded to nearest even.
#pragma once

#include <cstdint>

namespace QuillmarkCore::HalfFloat {

// Rounded to nearest, ties to even; overflow gives ±infinity; NaN stays NaN.
std::uint16_t halfBits(float value);
float fromHalfBits(std::uint16_t bits);  // exact

std::uint16_t bfloat16Bits(float value);  // rounded to nearest, ties to even; NaN stays NaN
float fromBfloat16Bits(std::uint16_t bits);  // exact

}  // namespace QuillmarkCore::HalfFloat
