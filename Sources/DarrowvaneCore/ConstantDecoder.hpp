// The values a template weight constant stands for, decoded a piece at a time straight from the
// mapped weight file: the same values as WeightEncoding::dequantize() without a copy of any blob
// or a list of the whole constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"

namespace DarrowvaneCore {

class ConstantDecoder {
public:
    // Finds and checks the constant's blobs; throws exactly what WeightEncoding::dequantize()
    // throws for them, in the same order. The reader must outlive the decoder.
    ConstantDecoder(const MILWeightOp& op, const MILBlobReader& reader);

    // Values first ... first + out.size() - 1. Pieces must be asked for in order, each starting
    // where the previous one ended, the first at 0, and the first of each at a multiple of 8.
    void decode(std::size_t first, std::span<float> out);

private:
    MILWeightOp::Kind kind_;
    std::size_t count_;
    std::span<const std::uint8_t> data_;  // dense: the halves; palettized: the packed indices
    std::span<const std::uint8_t> mask_;  // sparse
    std::span<const std::uint8_t> nonZero_;
    std::size_t nextNonZero_ = 0;
    std::vector<float> table_;  // palettized
    unsigned nbits_ = 0;
};

}  // namespace DarrowvaneCore
