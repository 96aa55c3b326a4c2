// The program text of a compiled runtime model ("model.mil"), one operation per line. Weight
// constants are the lines that point into the weight file with BLOBFILE references; this type lists
// them and rewrites single references in place, carrying every other byte of the text unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DarrowvaneCore {

// One weight constant of a program.
struct MILWeightOp {
    enum class Kind {
        dense,       // "const", blob argument "val"
        palettized,  // "constexpr_lut_to_dense", blob arguments "indices" and "lut"
        sparse,      // "constexpr_sparse_to_dense", blob arguments "mask" and "nonzero_data"
    };

    // The stored value of one argument.
    struct Blob {
        std::string dtype;                // element type as written, e.g. "fp16" or "uint8"
        std::vector<std::int64_t> shape;  // dimensions as written
        std::uint64_t offset = 0;         // record offset in the weight file

        // Product of the shape (1 for an empty shape); parsing guarantees it fits 64 bits.
        std::int64_t elementCount() const;
    };

    std::string variable;  // the constant's output name
    Kind kind = Kind::dense;
    std::string dtype;  // element type of the output as written
    std::vector<std::int64_t> shape;
    std::map<std::string, Blob> blobs;  // by argument name
    std::size_t line = 0;               // index into MILProgram::lines(), from 0

    // Product of the shape (1 for an empty shape); parsing guarantees it fits 64 bits.
    std::int64_t elementCount() const;
};

// The kind's spelling in the program text ("const", "constexpr_lut_to_dense", ...).
std::string_view rawValue(MILWeightOp::Kind kind);

class MILProgram {
public:
    // Parses the whole program text. Throws ExportError::template_ on the first weight line it
    // cannot read ("unrecognized weight line <n>", "line <n> has blobs [...]", with n counted
    // from 1) and when the text is not UTF-8.
    explicit MILProgram(std::string_view text);

    // The text split at every "\n" (a final "\n" gives a last empty line).
    const std::vector<std::string>& lines() const { return lines_; }
    // The weight constants in line order, as parsed; rewrite() does not change them.
    const std::vector<MILWeightOp>& weights() const { return weights_; }

    // The current text: lines() joined with "\n". Byte for byte the parsed text until rewritten.
    std::string text() const;

    // Points every BLOBFILE reference of `argument` on the op's line at the record `offset`; with
    // a length, the reference's dimension list becomes that single number. Everything else on the
    // line stays as it was. Throws ExportError::template_ when the op's line is not in this program.
    void rewrite(const MILWeightOp& op, std::string_view argument, std::uint64_t offset,
                 std::optional<std::int64_t> length = std::nullopt);

    // "1280, 128, 1, 3" → 1280, 128, 1, 3. Pieces that do not read as 64-bit integers (empty
    // ones, symbols) are left out silently.
    static std::vector<std::int64_t> shape(std::string_view dimensions);

private:
    std::vector<std::string> lines_;
    std::vector<MILWeightOp> weights_;
};

}  // namespace DarrowvaneCore
