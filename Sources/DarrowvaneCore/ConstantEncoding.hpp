// Encoding a checkpoint tensor into one template weight constant: the tensor transposed when the
// source asks for it, cut to its inlier or outlier half, narrowed to half precision and stored in
// the constant's kind (dense, palettized or sparse). Shared by the export and by the generator of
// template runtimes, so both store a source tensor the same way. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/WeightSource.hpp"

namespace DarrowvaneCore::ConstantEncoding {

struct Blob {
    MILBlobDataType type = MILBlobDataType::float16;
    std::vector<std::uint8_t> bytes;
};

struct Encoded {
    // The new contents by argument name: "val"; "lut" and "indices"; or "mask" and "nonzero_data".
    std::map<std::string, Blob> blobs;
    // The values narrowed to half precision and widened back: what the constant should hold.
    std::vector<float> values;
    // What the encoding represents; differs from `values` only for a palettized constant.
    std::vector<float> represented;
};

// The row-major rows x columns matrix as a row-major columns x rows matrix. Throws
// ExportError::shapeMismatch ("<key> <shape> cannot be transposed") unless the shape has exactly
// two dimensions whose product is the number of values.
std::vector<float> transposed(std::span<const float> values, const std::vector<std::int64_t>& shape,
                              const std::string& key);
// The same into `out`, which must hold as many values (else std::invalid_argument).
void transpose(std::span<const float> values, const std::vector<std::int64_t>& shape, const std::string& key,
               std::span<float> out);

// Cuts the values to the part: `full` leaves them and gives no count; `inlier` zeroes the
// outliers and `outlier` everything else, and both give the number of outliers.
std::optional<std::int64_t> keepPart(std::vector<float>& values, WeightSource::Part part);

// Narrows the values to half precision (nearest, ties to even, beyond the range to infinity) and
// stores them as a constant of the kind; a palettized constant gets a table of 2^nbits entries.
// Throws std::invalid_argument for a palettized constant whose values include an infinity or not a
// number, or whose nbits lies outside 1...8.
Encoded encode(std::span<const float> values, MILWeightOp::Kind kind, int nbits);

}  // namespace DarrowvaneCore::ConstantEncoding
