// Packing of small indices into a little-endian bit stream: stream bit s is bit s mod 8 of byte
// s / 8, and element e occupies bits e * nbits ... e * nbits + nbits - 1, low bit first. The
// palettized indices and the sparse masks share this layout.
#include <stdexcept>

#include "DarrowvaneCore/Palettizer.hpp"

namespace DarrowvaneCore::Palettizer {
namespace {

void requireBitWidth(int nbits) {
    if (nbits < 1 || nbits > 8) {
        throw std::invalid_argument("bit packing: the bit width must lie between 1 and 8");
    }
}

}  // namespace

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> elements, int nbits) {
    requireBitWidth(nbits);
    const auto width = static_cast<unsigned>(nbits);
    const std::uint32_t elementMask = (1u << width) - 1u;
    std::vector<std::uint8_t> packed((elements.size() * width + 7) / 8, 0);
    std::uint32_t buffer = 0;
    unsigned buffered = 0;
    std::size_t out = 0;
    for (const std::uint8_t element : elements) {
        buffer |= (element & elementMask) << buffered;
        buffered += width;
        if (buffered >= 8) {
            packed[out++] = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            buffered -= 8;
        }
    }
    if (buffered > 0) {
        packed[out] = static_cast<std::uint8_t>(buffer);
    }
    return packed;
}

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> packed, int nbits, std::size_t count) {
    requireBitWidth(nbits);
    const auto width = static_cast<unsigned>(nbits);
    if (count > packed.size() * 8 / width) {
        throw std::invalid_argument("bit unpacking: the packed bytes are too short for the element count");
    }
    const std::uint32_t elementMask = (1u << width) - 1u;
    std::vector<std::uint8_t> elements(count);
    std::uint32_t buffer = 0;
    unsigned buffered = 0;
    std::size_t in = 0;
    for (std::size_t e = 0; e < count; ++e) {
        if (buffered < width) {
            buffer |= static_cast<std::uint32_t>(packed[in++]) << buffered;
            buffered += 8;
        }
        elements[e] = static_cast<std::uint8_t>(buffer & elementMask);
        buffer >>= width;
        buffered -= width;
    }
    return elements;
}

}  // namespace DarrowvaneCore::Palettizer
