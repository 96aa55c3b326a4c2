// The sparse encoding of weights, the decoding of any template weight constant back to 32-bit
// floats, and the relative difference by which the export compares values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Float16.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"

namespace DarrowvaneCore {

namespace WeightEncoding {

struct Sparse {
    // ceil(count / 8) bytes; bit i (bit i mod 8 of byte i / 8) is set for each non-zero value.
    std::vector<std::uint8_t> mask;
    // The non-zero half-precision values in input order.
    std::vector<Platform::Float16> values;
};

// The sparse form of half-precision values. Both zeros count as zero; a value that
// is not a number is kept. Pure; never throws.
Sparse sparse(std::span<const Platform::Float16> values);

// The values a template constant holds, widened exactly to 32-bit floats, read through the
// reader of the template's weight file: a dense constant's "val" blob; a palettized constant's
// "lut" table indexed by its unpacked "indices" (nbits = the trailing zero bits of the table
// length); a sparse constant's "mask" filled from its "nonzero_data". Blocks while reading.
// Passes on the reader's ExportError. Throws ExportError::invalidFile with the constant's name and
// ": mask and data disagree" when a sparse mask and its values do not match the element count,
// and with the constant's name and a description when a dense constant holds another number of
// values than its shape, a table has no entries or more than 256, or the indices are too short.
std::vector<float> dequantize(const MILWeightOp& op, const MILBlobReader& reader);

}  // namespace WeightEncoding

// sqrt(sum (a - b)^2 / sum b^2) in double precision, b being the reference: 0 for empty lists,
// and when b is all zeros 0 if a is too and +infinity otherwise. Throws std::invalid_argument when
// the lists differ in length.
double relativeDifference(std::span<const float> a, std::span<const float> b);

}  // namespace DarrowvaneCore
