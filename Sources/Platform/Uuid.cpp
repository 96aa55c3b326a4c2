/*
 * Builds a version 4 UUID from 16 bytes drawn from std::random_device, then writes it in
 * hyphenated upper-case hex.
 */
#include <Platform/Uuid.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>

namespace Platform {

std::string newUuid() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    // Each 32-bit draw fills four bytes, lowest byte first, so four draws fill all 16.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    // Sets the version nibble to 4 and the top variant bits to 10, the fields that mark a random
    // UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

}  // namespace Platform
