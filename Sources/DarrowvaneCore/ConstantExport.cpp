// One sweep per constant. The relative differences are sums in list order, so they are fed
// element by element in that order; the sum of a sparse constant's mostly zero terms skips groups
// of zeros, which leaves every running sum unchanged (the sums start at +0 and every term is +0,
// positive or not a number).
#include "DarrowvaneCore/ConstantExport.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "DarrowvaneCore/ConstantDecoder.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Float16.hpp"
#include "DarrowvaneCore/OutlierDecomposition.hpp"
#include "DarrowvaneCore/Palettizer.hpp"

namespace DarrowvaneCore::ConstantExport {
using Platform::Float16;
namespace Half = Platform::Half;
namespace {

static_assert(std::endian::native == std::endian::little, "halves are stored as they lie in memory");

// Elements per piece: a multiple of 8, so pieces start on whole bytes of masks and index streams.
constexpr std::size_t piece = 2048;

// This thread's halves of the constant being encoded, kept between constants so that their pages
// are faulted in once per thread rather than once per constant.
std::span<Float16> halvesBuffer(std::size_t count) {
    thread_local std::vector<Float16> buffer;
    if (buffer.size() < count) {
        buffer = std::vector<Float16>(count);
    }
    return std::span(buffer).first(count);
}

std::optional<std::int64_t> cutToPart(std::span<float> values, WeightSource::Part part,
                                      std::optional<OutlierDecomposition::Limits> limits) {
    if (part == WeightSource::Part::full) {
        return std::nullopt;
    }
    const OutlierDecomposition::Limits bounds = limits ? *limits : OutlierDecomposition::limits(values);
    return OutlierDecomposition::cut(values, bounds, part == WeightSource::Part::outlier);
}

bool isFinite(Float16 half) { return (half.bits & 0x7C00u) != 0x7C00u; }

// The halves' bytes as stored, little-endian; copied from a range so the new memory is written
// once rather than zeroed first.
std::vector<std::uint8_t> bytesOf(std::span<const Float16> halves) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(halves.data());
    return std::vector<std::uint8_t>(first, first + halves.size() * 2);
}

// Four halves side by side: bit 15 of each 16-bit lane is set where the half is not a zero of
// either sign. Adding 0x7FFF to a lane of at most 0x7FFF carries into bit 15 exactly when the
// lane is not 0, and never out of the lane.
std::uint64_t nonZeroLanes(const Float16* halves) {
    constexpr std::uint64_t magnitudes = 0x7FFF7FFF7FFF7FFFu;
    std::uint64_t four = 0;
    std::memcpy(&four, halves, 8);
    return ((four & magnitudes) + magnitudes) & ~magnitudes;
}

// The four lane flags as the low four bits, lane 0 lowest: the multiplier moves the flags of lanes
// 0 to 3 (bits 0, 16, 32 and 48 after the shift) to bits 45 to 48 without overlapping carries.
unsigned laneBits(std::uint64_t lanes) { return static_cast<unsigned>((((lanes >> 15) * 0x0000200040008001u) >> 45) & 0xF); }

// Set bits of every byte value; without the population count instruction in the baseline
// instruction set, std::popcount is a library call.
constexpr auto setBitsOfByte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        table[value] = static_cast<std::uint8_t>(std::popcount(value));
    }
    return table;
}();

ConstantEncoding::Blob sparseMask(std::span<const Float16> halves, std::vector<std::uint8_t>& nonZero) {
    const std::size_t size = halves.size();
    const std::size_t grouped = size / 8 * 8;
    std::vector<std::uint8_t> mask((size + 7) / 8, 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < grouped; i += 8) {
        const unsigned bits = laneBits(nonZeroLanes(&halves[i])) | (laneBits(nonZeroLanes(&halves[i + 4])) << 4);
        mask[i / 8] = static_cast<std::uint8_t>(bits);
        count += setBitsOfByte[bits];
    }
    for (std::size_t i = grouped; i < size; ++i) {
        if ((halves[i].bits & 0x7FFFu) != 0) {
            mask[i / 8] = static_cast<std::uint8_t>(mask[i / 8] | (1u << (i % 8)));
            ++count;
        }
    }
    nonZero.resize(2 * count);
    std::size_t next = 0;
    for (std::size_t byte = 0; byte < mask.size(); ++byte) {
        for (unsigned bits = mask[byte]; bits != 0; bits &= bits - 1) {
            std::memcpy(nonZero.data() + 2 * next++, &halves[byte * 8 + static_cast<std::size_t>(std::countr_zero(bits))],
                        2);
        }
    }
    return {MILBlobDataType::uint8, std::move(mask)};
}

// Packs table indices nbits each into `out`, starting at a whole byte.
void packInto(std::span<const std::uint8_t> indices, unsigned nbits, std::uint8_t* out) {
    if (nbits == 4) {
        std::size_t i = 0;
        for (; i + 2 <= indices.size(); i += 2) {
            *out++ = static_cast<std::uint8_t>(indices[i] | (indices[i + 1] << 4));
        }
        if (i < indices.size()) {
            *out = indices[i];
        }
        return;
    }
    std::uint32_t buffer = 0;
    unsigned buffered = 0;
    for (const std::uint8_t index : indices) {
        buffer |= static_cast<std::uint32_t>(index) << buffered;
        buffered += nbits;
        if (buffered >= 8) {
            *out++ = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            buffered -= 8;
        }
    }
    if (buffered > 0) {
        *out = static_cast<std::uint8_t>(buffer);
    }
}

// relativeDifference() from its two sums.
double relative(double numerator, double denominator, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    if (denominator == 0) {
        return numerator == 0 ? 0 : std::numeric_limits<double>::infinity();
    }
    return std::sqrt(numerator / denominator);
}

// The sums of both relative differences against the new values N: (T - N)^2 for the template's
// values T, (Q - N)^2 for the represented values Q, and N^2.
struct Sums {
    double templateSquares = 0;
    double representedSquares = 0;
    double squares = 0;

    // The sums are latency-bound chains; kept out of line, the loop holds them in registers
    // rather than in the caller's stack frame.
    [[gnu::noinline]] void add(const float* n, const float* t, const float* q, std::size_t count) {
        double templateSum = templateSquares;
        double representedSum = representedSquares;
        double squareSum = squares;
        for (std::size_t i = 0; i < count; ++i) {
            const double b = n[i];
            const double templateDifference = static_cast<double>(t[i]) - b;
            const double representedDifference = static_cast<double>(q[i]) - b;
            templateSum += templateDifference * templateDifference;
            representedSum += representedDifference * representedDifference;
            squareSum += b * b;
        }
        templateSquares = templateSum;
        representedSquares = representedSum;
        squares = squareSum;
    }

    // The same, passing over groups of eight where all three lists hold only zeros.
    void addSkippingZeros(const float* n, const float* t, const float* q, std::size_t count) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint32_t any = 0;
            for (std::size_t j = i; j < i + 8; ++j) {
                std::uint32_t bits[3];
                std::memcpy(&bits[0], n + j, 4);
                std::memcpy(&bits[1], t + j, 4);
                std::memcpy(&bits[2], q + j, 4);
                any |= (bits[0] | bits[1] | bits[2]) & 0x7FFFFFFFu;
            }
            if (any != 0) {
                add(n + i, t + i, q + i, 8);
            }
        }
        add(n + i, t + i, q + i, count - i);
    }
};

[[noreturn]] void failNonFinite(Float16 half, const MILWeightOp& op, const std::string& key) {
    throw ExportError::invalidFile(
        fmt::format("{} holds a value that is infinite or not a number in half precision ({}), which {} cannot "
                    "store as a lookup table; check the checkpoint",
                    key, Half::toFloat(half), op.variable));
}

// The table for the halves and its entries widened; checks what the exporter demands of a
// palettized constant first.
Palettizer::Table paletteOf(std::span<const Float16> halves, const MILWeightOp& op, int nbits, const std::string& key) {
    if (halves.empty()) {
        throw ExportError::template_(op.variable + " is palettized but has no elements");
    }
    thread_local auto histogram = std::make_unique<Palettizer::Histogram>();
    histogram->fill(0);
    for (const Float16 half : halves) {
        ++(*histogram)[half.bits];
    }
    // Infinities and NaNs are the patterns 0x7C00...0x7FFF and 0xFC00...0xFFFF.
    const auto special = [&](std::size_t from) {
        return std::any_of(histogram->begin() + from, histogram->begin() + from + 0x400,
                           [](std::uint64_t occurrences) { return occurrences != 0; });
    };
    if (special(0x7C00) || special(0xFC00)) {
        failNonFinite(*std::find_if(halves.begin(), halves.end(), [](Float16 half) { return !isFinite(half); }), op,
                      key);
    }
    try {
        return Palettizer::table(*histogram, nbits);
    } catch (const std::invalid_argument& error) {
        throw ExportError::invalidFile(fmt::format("{} for {}: {}", key, op.variable, error.what()));
    }
}

}  // namespace

Result encode(std::span<float> values, WeightSource::Part part, const MILWeightOp& op, int nbits,
              const MILBlobReader& reader, const std::string& key, std::optional<OutlierDecomposition::Limits> limits) {
    Result result;
    result.outliers = cutToPart(values, part, limits);
    const std::span<Float16> halves = halvesBuffer(values.size());
    Half::narrow(values, halves);

    std::unique_ptr<Palettizer::Table> palette;
    std::array<float, 256> table{};
    std::vector<std::uint8_t>* indices = nullptr;
    switch (op.kind) {
        case MILWeightOp::Kind::dense:
            result.blobs["val"] = {MILBlobDataType::float16, bytesOf(halves)};
            break;
        case MILWeightOp::Kind::palettized: {
            palette = std::make_unique<Palettizer::Table>(paletteOf(halves, op, nbits, key));
            Half::widen(palette->lut, std::span(table).first(palette->lut.size()));
            result.blobs["lut"] = {MILBlobDataType::float16, Half::littleEndianBytes(palette->lut)};
            ConstantEncoding::Blob& packed = result.blobs["indices"];
            packed = {MILBlobDataType::uint8, std::vector<std::uint8_t>((halves.size() * nbits + 7) / 8)};
            indices = &packed.bytes;
            break;
        }
        case MILWeightOp::Kind::sparse: {
            std::vector<std::uint8_t> nonZero;
            result.blobs["mask"] = sparseMask(halves, nonZero);
            result.blobs["nonzero_data"] = {MILBlobDataType::float16, std::move(nonZero)};
            break;
        }
    }

    ConstantDecoder current(op, reader);
    Sums sums;
    std::array<float, piece> newValues{};
    std::array<float, piece> templateValues{};
    std::array<float, piece> represented{};
    std::array<std::uint8_t, piece> pieceIndices{};
    for (std::size_t first = 0; first < halves.size(); first += piece) {
        const std::size_t count = std::min(piece, halves.size() - first);
        const std::span<const Float16> pieceHalves = halves.subspan(first, count);
        Half::widen(pieceHalves, newValues);
        current.decode(first, std::span(templateValues).first(count));
        const float* representedValues = newValues.data();
        if (palette) {
            for (std::size_t i = 0; i < count; ++i) {
                pieceIndices[i] = palette->indexOfPattern[pieceHalves[i].bits];
                represented[i] = table[pieceIndices[i]];
            }
            packInto(std::span(pieceIndices).first(count), static_cast<unsigned>(nbits),
                     indices->data() + first * static_cast<std::size_t>(nbits) / 8);
            representedValues = represented.data();
        }
        if (op.kind == MILWeightOp::Kind::sparse) {
            sums.addSkippingZeros(newValues.data(), templateValues.data(), representedValues, count);
        } else {
            sums.add(newValues.data(), templateValues.data(), representedValues, count);
        }
    }
    result.templateDifference = relative(sums.templateSquares, sums.squares, halves.size());
    result.quantizationError = relative(sums.representedSquares, sums.squares, halves.size());
    return result;
}

}  // namespace DarrowvaneCore::ConstantExport
