// Decoding a template weight constant back to the values it stands for.
#include <bit>

#include <fmt/format.h>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/Palettizer.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"

namespace DarrowvaneCore::WeightEncoding {
using Platform::Float16;
namespace Half = Platform::Half;
namespace {

// map at() throws std::out_of_range when the op has no such argument. MILProgram's constructor
// only admits ops whose blob arguments match their kind.
std::uint64_t offsetOf(const MILWeightOp& op, const std::string& argument) {
    return op.blobs.at(argument).offset;
}

std::vector<float> widened(const std::vector<Float16>& halves) {
    std::vector<float> values(halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        values[i] = Half::toFloat(halves[i]);
    }
    return values;
}

// The "val" blob must hold exactly one half per element. Widening to float is exact, so the values
// are exactly those stored.
std::vector<float> denseValues(const MILWeightOp& op, const MILBlobReader& reader, std::size_t count) {
    std::vector<float> values = widened(reader.float16(offsetOf(op, "val")));
    if (values.size() != count) {
        throw ExportError::invalidFile(
            fmt::format("{}: {} values for {} elements", op.variable, values.size(), count));
    }
    return values;
}

std::vector<float> palettizedValues(const MILWeightOp& op, const MILBlobReader& reader, std::size_t count) {
    const std::vector<float> table = widened(reader.float16(offsetOf(op, "lut")));
    const std::vector<std::uint8_t> packed = reader.uint8(offsetOf(op, "indices"));
    // countr_zero of the table size gives its bit width for a power-of-two table. For example, 16
    // entries give 4 bits and 256 give 8. An empty table gives 0 and is rejected below, as is
    // anything wider than 8 bits.
    const int nbits = table.empty() ? 0 : std::countr_zero(table.size());
    if (nbits < 1 || nbits > 8) {
        throw ExportError::invalidFile(fmt::format("{}: a lookup table of {} entries", op.variable, table.size()));
    }
    // The packed bytes must hold at least `count` indices of nbits each, with the division
    // rounding down. For example, 10 bytes at 4 bits hold 20 indices, so 21 elements throw.
    if (count > packed.size() * 8 / static_cast<std::size_t>(nbits)) {
        throw ExportError::invalidFile(
            fmt::format("{}: {} index bytes for {} elements of {} bits", op.variable, packed.size(), count, nbits));
    }
    const std::vector<std::uint8_t> indices = Palettizer::unpack(packed, nbits, count);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = table[indices[i]];
    }
    return values;
}

// Mask bit i is bit i%8 of byte i/8, low bit first. A set bit takes the next nonzero_data value in
// order, and a clear bit leaves a zero.
std::vector<float> sparseValues(const MILWeightOp& op, const MILBlobReader& reader, std::size_t count) {
    const std::vector<std::uint8_t> mask = reader.uint8(offsetOf(op, "mask"));
    const std::vector<Float16> nonZero = reader.float16(offsetOf(op, "nonzero_data"));
    const ExportError disagree = ExportError::invalidFile(op.variable + ": mask and data disagree");
    // The mask must cover every element, e.g. 10 elements need 2 bytes. Extra mask bytes are
    // ignored.
    if (mask.size() < (count + 7) / 8) {
        throw disagree;
    }
    std::vector<float> values(count, 0.0f);
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if ((mask[i / 8] >> (i % 8)) & 1u) {
            if (next == nonZero.size()) {
                throw disagree;
            }
            values[i] = Half::toFloat(nonZero[next++]);
        }
    }
    // Every stored value must be used. Leftover data counts as a disagreement just as running out
    // does.
    if (next != nonZero.size()) {
        throw disagree;
    }
    return values;
}

}  // namespace

// Returns elementCount() floats, one per element in the constant's own order, whichever of the
// three encodings it uses.
std::vector<float> dequantize(const MILWeightOp& op, const MILBlobReader& reader) {
    const auto count = static_cast<std::size_t>(op.elementCount());
    switch (op.kind) {
        case MILWeightOp::Kind::dense:
            return denseValues(op, reader, count);
        case MILWeightOp::Kind::palettized:
            return palettizedValues(op, reader, count);
        case MILWeightOp::Kind::sparse:
            return sparseValues(op, reader, count);
    }
    // Reached only for a kind value outside the enumeration, which yields an empty vector.
    return {};
}

}  // namespace DarrowvaneCore::WeightEncoding
