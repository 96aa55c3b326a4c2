// Palettization over the histogram of half-precision bit patterns. A weight matrix holds millions
// of values but at most 63,488 distinct finite halves, so the k-means runs over the distinct
// patterns weighted by how often each occurs, never over the values themselves.
#include "DarrowvaneCore/Palettizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace DarrowvaneCore::Palettizer {
using Platform::Float16;
namespace Half = Platform::Half;
namespace {

// One slot for every 16-bit pattern, matching the Histogram size.
constexpr std::size_t patternCount = 65536;

struct Entry {
    double value;
    std::uint16_t pattern;
    double count;
};

// A half whose exponent bits are all ones is an infinity or not a number.
bool isFinitePattern(std::uint16_t pattern) { return (pattern & 0x7C00u) != 0x7C00u; }

}  // namespace

Table table(const Histogram& histogram, int nbits) {
    if (nbits < 1 || nbits > 8) {
        throw std::invalid_argument("palettization: the bit width must lie between 1 and 8");
    }
    std::vector<Entry> entries;
    for (std::size_t pattern = 0; pattern < patternCount; ++pattern) {
        // Only patterns that occur become entries, so an infinity that never occurs does not
        // throw.
        if (histogram[pattern] == 0) {
            continue;
        }
        const auto bits = static_cast<std::uint16_t>(pattern);
        if (!isFinitePattern(bits)) {
            throw std::invalid_argument("palettization: the values include an infinity or not a number");
        }
        entries.push_back({Half::toFloat(Float16{bits}), bits, static_cast<double>(histogram[pattern])});
    }
    if (entries.empty()) {
        throw std::invalid_argument("palettization: there are no values");
    }
    // Stable, so positive zero (pattern 0) stays ahead of negative zero of the same value.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });

    const std::size_t tableSize = std::size_t{1} << nbits;
    // No more clusters than distinct values: 3 distinct patterns with nbits 4 give 3 clusters, and
    // lut entries 3 to 15 stay 0.
    const int clusters = static_cast<int>(std::min(entries.size(), tableSize));
    std::vector<double> sortedValues(entries.size());
    std::vector<double> weights(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sortedValues[i] = entries[i].value;
        weights[i] = entries[i].count;
    }
    const std::vector<std::int32_t> ends = optimalBoundaries(sortedValues, weights, clusters);

    Table result;
    result.lut.assign(tableSize, Float16{});
    std::size_t begin = 0;
    for (std::size_t cluster = 0; cluster < ends.size(); ++cluster) {
        const auto end = static_cast<std::size_t>(ends[cluster]);
        double weightSum = 0;
        double valueSum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            weightSum += entries[i].count;
            valueSum += entries[i].count * entries[i].value;
            // The cluster is below 2^nbits, at most 256, so it fits the byte; patterns that never
            // occur keep index 0.
            result.indexOfPattern[entries[i].pattern] = static_cast<std::uint8_t>(cluster);
        }
        // Each entry has a count of at least 1 and each cluster holds one entry or more, so
        // weightSum is positive. Example: 1.0 three times, 1.5 once and 4.0 twice with nbits 1 cut
        // into {1.0, 1.5} at cost 0.1875 and {4.0} at cost 0, giving lut 1.125 and 4.0.
        result.lut[cluster] = Half::fromDouble(valueSum / weightSum);
        begin = end;
    }
    return result;
}

Result palettize(std::span<const Float16> values, int nbits) {
    // Checked here as well, so an empty list or bad width throws before the histogram is built.
    if (nbits < 1 || nbits > 8) {
        throw std::invalid_argument("palettization: the bit width must lie between 1 and 8");
    }
    if (values.empty()) {
        throw std::invalid_argument("palettization: there are no values");
    }
    // The histogram (512 KiB) and the table live on the heap rather than in the stack frame.
    auto histogram = std::make_unique<Histogram>();
    for (const Float16 value : values) {
        ++(*histogram)[value.bits];
    }
    auto palette = std::make_unique<Table>(table(*histogram, nbits));

    std::vector<std::uint8_t> indices(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Every value's pattern was counted, so its index was set by table().
        indices[i] = palette->indexOfPattern[values[i].bits];
    }
    return {std::move(palette->lut), pack(indices, nbits)};
}

}  // namespace DarrowvaneCore::Palettizer
