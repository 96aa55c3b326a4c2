/*
 * Checks and reads a template weight constant's blobs in place through spans into the reader's
 * data. The constructor finds each blob of the constant's kind and checks its size against the
 * element count, and decode widens the requested piece into floats. A sparse constant keeps a
 * cursor into its non-zero values between calls, which is why pieces must come in order.
 */
#include "DarrowvaneCore/ConstantDecoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Float16.hpp"

namespace DarrowvaneCore {
namespace Half = Platform::Half;
namespace {

// The argument's blob is looked up by name; at() throws std::out_of_range when the constant has no
// such argument.
std::span<const std::uint8_t> contents(const MILWeightOp& op, const std::string& argument, const MILBlobReader& reader,
                                       MILBlobDataType type) {
    return reader.contents(op.blobs.at(argument).offset, type);
}

// Set bits among the first `count` bits of the stream.
std::size_t setBits(std::span<const std::uint8_t> stream, std::size_t count) {
    // Counts eight bytes at a time through a 64-bit word, then the remaining whole bytes, then the
    // low count % 8 bits of the last byte; count 13 reads byte 0 whole and byte 1 masked by 0x1F.
    std::size_t total = 0;
    const std::size_t whole = count / 8;
    std::size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, stream.data() + i, 8);
        total += static_cast<std::size_t>(std::popcount(word));
    }
    for (; i < whole; ++i) {
        total += static_cast<std::size_t>(std::popcount(stream[i]));
    }
    if (count % 8 != 0) {
        const auto last = static_cast<unsigned>(stream[whole] & ((1u << (count % 8)) - 1));
        total += static_cast<std::size_t>(std::popcount(last));
    }
    return total;
}

}  // namespace

ConstantDecoder::ConstantDecoder(const MILWeightOp& op, const MILBlobReader& reader)
    : kind_(op.kind), count_(static_cast<std::size_t>(op.elementCount())) {
    switch (kind_) {
        case MILWeightOp::Kind::dense: {
            data_ = contents(op, "val", reader, MILBlobDataType::float16);
            // Each half takes two bytes, so the blob must hold exactly two bytes per element.
            if (data_.size() / 2 != count_) {
                throw ExportError::invalidFile(
                    fmt::format("{}: {} values for {} elements", op.variable, data_.size() / 2, count_));
            }
            break;
        }
        case MILWeightOp::Kind::palettized: {
            const std::span<const std::uint8_t> table = contents(op, "lut", reader, MILBlobDataType::float16);
            table_.resize(table.size() / 2);
            Half::widen(table, table_);
            data_ = contents(op, "indices", reader, MILBlobDataType::uint8);
            // The bit width is the table size's trailing zero count, so 16 entries give 4 bits; an
            // empty table gives 0 and is refused.
            const int nbits = table_.empty() ? 0 : std::countr_zero(table_.size());
            if (nbits < 1 || nbits > 8) {
                throw ExportError::invalidFile(fmt::format("{}: a lookup table of {} entries", op.variable, table_.size()));
            }
            nbits_ = static_cast<unsigned>(nbits);
            // The packed bits must cover every element: 10 bytes of 4-bit indices hold at most 20.
            if (count_ > data_.size() * 8 / nbits_) {
                throw ExportError::invalidFile(fmt::format("{}: {} index bytes for {} elements of {} bits", op.variable,
                                                           data_.size(), count_, nbits));
            }
            break;
        }
        case MILWeightOp::Kind::sparse: {
            mask_ = contents(op, "mask", reader, MILBlobDataType::uint8);
            nonZero_ = contents(op, "nonzero_data", reader, MILBlobDataType::float16);
            // The mask needs one bit per element, and its set bits among the first count_ must
            // equal the number of halves in nonzero_data.
            if (mask_.size() < (count_ + 7) / 8 || setBits(mask_, count_) != nonZero_.size() / 2) {
                throw ExportError::invalidFile(op.variable + ": mask and data disagree");
            }
            break;
        }
    }
}

void ConstantDecoder::decode(std::size_t first, std::span<float> out) {
    switch (kind_) {
        case MILWeightOp::Kind::dense:
            // Dense values are widened straight from bytes 2 * first onward.
            Half::widen(data_.subspan(2 * first, 2 * out.size()), out);
            return;
        case MILWeightOp::Kind::palettized: {
            std::size_t i = 0;
            // Fast paths for 4 and 8 bits; whatever they leave, such as an odd last 4-bit element,
            // falls through to the general loop below.
            if (nbits_ == 4) {
                // Two indices per byte, the first in the low half; pieces start on whole bytes.
                for (; i + 2 <= out.size(); i += 2) {
                    const unsigned pair = data_[(first + i) / 2];
                    out[i] = table_[pair & 0xF];
                    out[i + 1] = table_[pair >> 4];
                }
            } else if (nbits_ == 8) {
                for (; i < out.size(); ++i) {
                    out[i] = table_[data_[first + i]];
                }
            }
            // With at most 8 bits per index and a shift of at most 7, every index lies within two
            // adjacent bytes; with 3 bits, element 5 starts at bit 15, the top bit of byte 1 plus
            // two bits of byte 2.
            const unsigned elementMask = (1u << nbits_) - 1u;
            for (; i < out.size(); ++i) {
                const std::size_t bit = (first + i) * nbits_;
                const std::size_t byte = bit / 8;
                unsigned window = data_[byte];
                // The second byte is read only when it exists, so the last index never reads past
                // the stream.
                if (byte + 1 < data_.size()) {
                    window |= static_cast<unsigned>(data_[byte + 1]) << 8;
                }
                out[i] = table_[(window >> (bit % 8)) & elementMask];
            }
            return;
        }
        case MILWeightOp::Kind::sparse: {
            // One mask byte covers eight elements, which is why a piece must start at a multiple
            // of 8; an all-zero byte fills zeros without moving the non-zero cursor.
            for (std::size_t i = 0; i < out.size(); i += 8) {
                const unsigned bits = mask_[(first + i) / 8];
                const std::size_t group = std::min<std::size_t>(8, out.size() - i);
                if (bits == 0) {
                    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), group, 0.0f);
                    continue;
                }
                for (std::size_t j = 0; j < group; ++j) {
                    float value = 0.0f;
                    if ((bits >> j) & 1u) {
                        // nextNonZero_ carries over between calls, so each set mask bit takes the
                        // next stored half, read little-endian from two bytes.
                        const std::size_t at = 2 * nextNonZero_++;
                        value = Half::toFloat({static_cast<std::uint16_t>(nonZero_[at] | (nonZero_[at + 1] << 8))});
                    }
                    out[i + j] = value;
                }
            }
            return;
        }
    }
}

}  // namespace DarrowvaneCore
