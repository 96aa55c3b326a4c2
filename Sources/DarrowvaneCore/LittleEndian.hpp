// Little-endian integer fields of the export's binary formats, read from and written to bytes.
#pragma once

#include <cstdint>
#include <span>

namespace DarrowvaneCore::LittleEndian {

// The unsigned integer in the first `width` bytes (width ≤ 8, bytes.size() ≥ width).
inline std::uint64_t read(std::span<const std::uint8_t> bytes, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return value;
}

// Stores the low `width` bytes of the value into the first `width` bytes.
inline void write(std::span<std::uint8_t> bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace DarrowvaneCore::LittleEndian
