// One tensor into the blobs of one constant, and the values those blobs stand for.
#include "DarrowvaneCore/ConstantEncoding.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/OutlierDecomposition.hpp"
#include "DarrowvaneCore/Palettizer.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"

namespace DarrowvaneCore::ConstantEncoding {
using Platform::Float16;
namespace Half = Platform::Half;

// Allocates the result and leaves all checks to transpose.
std::vector<float> transposed(std::span<const float> values, const std::vector<std::int64_t>& shape,
                              const std::string& key) {
    std::vector<float> result(values.size());
    transpose(values, shape, key, result);
    return result;
}

void transpose(std::span<const float> values, const std::vector<std::int64_t>& shape, const std::string& key,
               std::span<float> out) {
    // Negative dimensions are refused before the cast, and the product is taken in 64 bits before
    // it is compared with the number of values.
    if (shape.size() != 2 || shape[0] < 0 || shape[1] < 0 ||
        static_cast<std::uint64_t>(shape[0]) * static_cast<std::uint64_t>(shape[1]) != values.size()) {
        throw ExportError::shapeMismatch(fmt::format("{} [{}] cannot be transposed", key, fmt::join(shape, ", ")));
    }
    if (out.size() != values.size()) {
        throw std::invalid_argument("a transposed matrix needs room for as many values");
    }
    const auto rows = static_cast<std::size_t>(shape[0]);
    const auto columns = static_cast<std::size_t>(shape[1]);
    // Square tiles, so that both the rows read and the rows written stay in the cache.
    constexpr std::size_t tile = 32;
    for (std::size_t i0 = 0; i0 < rows; i0 += tile) {
        const std::size_t i1 = std::min(rows, i0 + tile);
        for (std::size_t j0 = 0; j0 < columns; j0 += tile) {
            const std::size_t j1 = std::min(columns, j0 + tile);
            for (std::size_t i = i0; i < i1; ++i) {
                for (std::size_t j = j0; j < j1; ++j) {
                    // Element (i, j) of the rows x columns matrix goes to (j, i) of the result: in
                    // a 2 x 3 matrix, value 1 (row 0, column 1) lands at 1 * 2 + 0 = 2.
                    out[j * rows + i] = values[i * columns + j];
                }
            }
        }
    }
}

// `full` returns with the values untouched; otherwise outliers are counted whichever part is kept,
// and each element whose outlier flag differs from the kept part is set to zero.
std::optional<std::int64_t> keepPart(std::vector<float>& values, WeightSource::Part part) {
    if (part == WeightSource::Part::full) {
        return std::nullopt;
    }
    const std::vector<bool> mask = OutlierDecomposition::outlierMask(values);
    const bool keepOutliers = part == WeightSource::Part::outlier;
    std::int64_t outliers = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (mask[i]) {
            ++outliers;
        }
        if (mask[i] != keepOutliers) {
            values[i] = 0;
        }
    }
    return outliers;
}

// Each value is narrowed to a half and widened back into `values`; dense and sparse constants
// represent exactly those, while a palettized one represents its table entries.
Encoded encode(std::span<const float> values, MILWeightOp::Kind kind, int nbits) {
    std::vector<Float16> halves(values.size());
    Encoded encoded;
    encoded.values.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        halves[i] = Half::fromFloat(values[i]);
        encoded.values[i] = Half::toFloat(halves[i]);
    }
    switch (kind) {
        case MILWeightOp::Kind::dense:
            encoded.blobs["val"] = {MILBlobDataType::float16, Half::littleEndianBytes(halves)};
            encoded.represented = encoded.values;
            break;
        case MILWeightOp::Kind::palettized: {
            Palettizer::Result result = Palettizer::palettize(halves, nbits);
            // The packed indices are unpacked again so that each element's represented value can
            // be looked up in the table.
            const std::vector<std::uint8_t> indices = Palettizer::unpack(result.indices, nbits, values.size());
            encoded.represented.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                encoded.represented[i] = Half::toFloat(result.lut[indices[i]]);
            }
            encoded.blobs["lut"] = {MILBlobDataType::float16, Half::littleEndianBytes(result.lut)};
            encoded.blobs["indices"] = {MILBlobDataType::uint8, std::move(result.indices)};
            break;
        }
        case MILWeightOp::Kind::sparse: {
            // The mask and the non-zero halves come from WeightEncoding::sparse, then are stored
            // as the constant's two blobs.
            WeightEncoding::Sparse sparse = WeightEncoding::sparse(halves);
            encoded.blobs["mask"] = {MILBlobDataType::uint8, std::move(sparse.mask)};
            encoded.blobs["nonzero_data"] = {MILBlobDataType::float16, Half::littleEndianBytes(sparse.values)};
            encoded.represented = encoded.values;
            break;
        }
    }
    return encoded;
}

}  // namespace DarrowvaneCore::ConstantEncoding
