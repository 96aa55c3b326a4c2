// IEEE 754 binary16 ("half precision"), the element type of the runtime's weight files and of F16
// checkpoint tensors. Narrowing rounds to the nearest value with ties to even and turns magnitudes
// beyond the half range into infinities; widening is exact. Files hold halves little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Platform {

// One half-precision value by its bit pattern. Equality compares bit patterns (so +0 != -0 and
// a NaN equals itself), which is what byte-exact files need.
struct Float16 {
    std::uint16_t bits = 0;
    bool operator==(const Float16&) const = default;
};

namespace Half {

// The nearest half to the value (ties to even); beyond the largest half (65504) plus half an ulp
// the result is an infinity of the value's sign. A NaN stays a NaN of the same sign, quieted,
// keeping the top ten bits of its payload.
Float16 fromFloat(float value);
// The same, rounded once from the double (never through float, which could round twice).
Float16 fromDouble(double value);

// Exact widening; infinities stay infinities and a NaN keeps its sign, payload and quiet bit.
float toFloat(Float16 value);

// fromFloat() of every value into `out`, which must hold as many; eight at a time where the
// processor has the half conversion instructions, with the same bits.
void narrow(std::span<const float> values, std::span<Float16> out);

// Widens consecutive little-endian byte pairs into `out`, one float per pair; `out` must hold
// littleEndian.size() / 2 floats. An odd last byte is ignored. Uses the fastest method the
// processor offers; every method gives the same bits.
void widen(std::span<const std::uint8_t> littleEndian, std::span<float> out);
// The same for halves in memory.
void widen(std::span<const Float16> halves, std::span<float> out);

// The ways widen() can work. The half conversion instructions (x86 F16C) take eight values at a
// time; for outputs far larger than the caches, non-temporal stores write memory without first
// reading it into the cache.
enum class Widening { portable, instructions, instructionsNonTemporal };

// Whether this processor and build can widen by the method; the portable one always can.
bool available(Widening method);

// widen() by the given method. Throws std::invalid_argument when the method is not available.
void widen(std::span<const std::uint8_t> littleEndian, std::span<float> out, Widening method);

// Halves from consecutive little-endian byte pairs; an odd last byte is ignored.
std::vector<Float16> fromLittleEndian(std::span<const std::uint8_t> bytes);
// Two little-endian bytes per value.
std::vector<std::uint8_t> littleEndianBytes(std::span<const Float16> values);

}  // namespace Half
}  // namespace Platform
