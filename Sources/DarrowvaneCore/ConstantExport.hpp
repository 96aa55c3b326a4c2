// The export's work on one constant in a single sweep: cut the tensor to its part, narrow it to
// half precision, store it in the constant's kind and compare the new values with the template's
// and with what the new encoding represents. The results are bit for bit those of
// ConstantEncoding::keepPart() and encode(), WeightEncoding::dequantize() and
// relativeDifference(), but no step holds a list of floats of the whole constant: the template's
// values and the represented ones are made and compared a few thousand at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/OutlierDecomposition.hpp"
#include "DarrowvaneCore/WeightSource.hpp"

namespace DarrowvaneCore::ConstantExport {

struct Result {
    // The new contents by argument name, as ConstantEncoding::encode() gives them.
    std::map<std::string, ConstantEncoding::Blob> blobs;
    // relativeDifference(template's values, new values).
    double templateDifference = 0;
    // relativeDifference(represented values, new values).
    double quantizationError = 0;
    // The number of outliers when only a part of the tensor is used.
    std::optional<std::int64_t> outliers;
};

// Encodes the checkpoint values (already transposed where the source asks for it; cut to the part
// in place) as the constant `op` of the template read by `reader`; a palettized constant gets a
// table of 2^nbits entries. Throws ExportError::template_ for a palettized constant without
// elements, ExportError::invalidFile naming `key` and the constant when a palettized constant
// would hold an infinity or not a number, and what WeightEncoding::dequantize() throws for the
// template's blobs.
// `limits`, when given, are OutlierDecomposition::limits() of the values, worked out before.
Result encode(std::span<float> values, WeightSource::Part part, const MILWeightOp& op, int nbits,
              const MILBlobReader& reader, const std::string& key,
              std::optional<OutlierDecomposition::Limits> limits = std::nullopt);

}  // namespace DarrowvaneCore::ConstantExport
