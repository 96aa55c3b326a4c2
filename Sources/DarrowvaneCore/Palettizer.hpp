// Palettization of half-precision weights: an exact weighted one-dimensional k-means over the
// distinct half-precision bit patterns, a lookup table of cluster means and bit-packed indices.
// All operations are pure functions; any number may run at once on different data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Float16.hpp"

namespace DarrowvaneCore::Palettizer {

struct Result {
    // Exactly 2^nbits half-precision values: entry j is the mean of cluster j, clusters in
    // ascending order of value; entries after the last cluster are 0.
    std::vector<Platform::Float16> lut;
    // The cluster index of every input value, packed nbits per value (see pack).
    std::vector<std::uint8_t> indices;
};

// How often each of the 65,536 half-precision bit patterns occurs in a list.
using Histogram = std::array<std::uint64_t, 65536>;

// The table palettize() makes for values with this histogram, and the table index of every
// pattern (0 for patterns that do not occur). Throws as palettize().
struct Table {
    std::vector<Platform::Float16> lut;
    std::array<std::uint8_t, 65536> indexOfPattern{};
};
Table table(const Histogram& histogram, int nbits);

// Clusters the half-precision values into at most 2^nbits groups with the least
// total squared deviation from their means. Positive and negative zero are separate patterns of
// equal value. Throws std::invalid_argument when nbits is outside 1...8, the list is empty or a
// value is an infinity or not a number.
Result palettize(std::span<const Platform::Float16> values, int nbits);

// The exact minimum-cost cut of the ordered values into `clusters` contiguous non-empty clusters,
// cost being the weighted squared deviation from each cluster's weighted mean; found by dynamic
// programming with the divide-and-conquer speed-up, so it is exact when the values are ascending.
// Of equal costs the smaller split index wins. Returns each cluster's end index (exclusive), the
// last being values.size(). Weights beyond values.size() are ignored. Throws
// std::invalid_argument unless 1 <= clusters <= values.size() <= weights.size() and
// values.size() < 2^31.
std::vector<std::int32_t> optimalBoundaries(std::span<const double> values, std::span<const double> weights,
                                            int clusters);

// Packs one index per byte into a little-endian bit stream, nbits per element, least significant
// bit first; bits of an element above nbits are dropped. The result has ceil(count * nbits / 8)
// bytes. Throws std::invalid_argument when nbits is outside 1...8.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> elements, int nbits);

// The first `count` elements of a packed stream. Throws std::invalid_argument when nbits is
// outside 1...8 or the stream is shorter than count * nbits bits.
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> packed, int nbits, std::size_t count);

}  // namespace DarrowvaneCore::Palettizer
