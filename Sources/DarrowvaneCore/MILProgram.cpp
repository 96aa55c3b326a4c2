#include "DarrowvaneCore/MILProgram.hpp"

#include <charconv>
#include <set>

#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

namespace DarrowvaneCore {
namespace {

// A weight constant's declaration at the start of its line. Groups: output element type, output
// dimension list, output name, kind.
const Platform::Regex& constantPattern() {
    static const Platform::Regex pattern(
        R"(^\s*tensor<(\w+), \[([^\]]*)\]> (\w+) = (const|constexpr_lut_to_dense|constexpr_sparse_to_dense)\(\)\[)");
    return pattern;
}

// One argument stored in the model's own weight file. Groups: argument name, element type,
// dimension list, record offset.
const Platform::Regex& blobArgumentPattern() {
    static const Platform::Regex pattern(
        std::string(R"((\w+) = tensor<(\w+), \[([^\]]*)\]>\(BLOBFILE\(path = tensor<string, \[\]>\()") + "\"" +
        R"(@model_path/weights/weight\.bin)" + "\"" + R"(\), offset = tensor<uint64, \[\]>\((\d+)\)\)\))");
    return pattern;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

MILWeightOp::Kind kindOf(std::string_view value) {
    if (value == "constexpr_lut_to_dense") {
        return MILWeightOp::Kind::palettized;
    }
    if (value == "constexpr_sparse_to_dense") {
        return MILWeightOp::Kind::sparse;
    }
    return MILWeightOp::Kind::dense;
}

std::set<std::string> requiredArguments(MILWeightOp::Kind kind) {
    switch (kind) {
        case MILWeightOp::Kind::dense:
            return {"val"};
        case MILWeightOp::Kind::palettized:
            return {"indices", "lut"};
        case MILWeightOp::Kind::sparse:
            return {"mask", "nonzero_data"};
    }
    return {};
}

// ["a", "b"]: the names in ascending order, each quoted.
std::string listLiteral(const std::set<std::string>& names) {
    std::string text = "[";
    for (const std::string& name : names) {
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    }
    return text + "]";
}

std::optional<std::int64_t> product(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) {
        if (__builtin_mul_overflow(count, dimension, &count)) {
            return std::nullopt;
        }
    }
    return count;
}

std::optional<std::uint64_t> decimalOffset(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::int64_t MILWeightOp::elementCount() const { return product(shape).value_or(0); }

std::int64_t MILWeightOp::Blob::elementCount() const { return product(shape).value_or(0); }

std::string_view rawValue(MILWeightOp::Kind kind) {
    switch (kind) {
        case MILWeightOp::Kind::dense:
            return "const";
        case MILWeightOp::Kind::palettized:
            return "constexpr_lut_to_dense";
        case MILWeightOp::Kind::sparse:
            return "constexpr_sparse_to_dense";
    }
    return {};
}

MILProgram::MILProgram(std::string_view text) {
    // Match positions are byte offsets of the UTF-8 text, so ill-formed bytes would shift them.
    if (Platform::Unicode::sanitized(text) != text) {
        throw ExportError::template_("program text is not valid UTF-8");
    }
    lines_ = splitLines(text);
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        const std::string& line = lines_[index];
        if (line.find("BLOBFILE(") == std::string::npos) {
            continue;
        }
        const std::string number = std::to_string(index + 1);
        const auto constant = constantPattern().firstMatch(line);
        if (!constant) {
            throw ExportError::template_("unrecognized weight line " + number);
        }
        MILWeightOp op;
        op.dtype = *constant->groups[1];
        op.shape = shape(*constant->groups[2]);
        op.variable = *constant->groups[3];
        op.kind = kindOf(*constant->groups[4]);
        op.line = index;

        std::set<std::string> found;
        for (const auto& argument : blobArgumentPattern().allMatches(line)) {
            MILWeightOp::Blob blob;
            blob.dtype = *argument.groups[2];
            blob.shape = shape(*argument.groups[3]);
            const auto offset = decimalOffset(*argument.groups[4]);
            if (!offset) {
                throw ExportError::template_("line " + number + " has a blob offset beyond 64 bits");
            }
            if (!product(blob.shape)) {
                throw ExportError::template_("line " + number + " has a blob shape beyond 64 bits");
            }
            blob.offset = *offset;
            found.insert(*argument.groups[1]);
            op.blobs.insert_or_assign(*argument.groups[1], std::move(blob));
        }
        if (found != requiredArguments(op.kind)) {
            throw ExportError::template_("line " + number + " has blobs " + listLiteral(found));
        }
        if (!product(op.shape)) {
            throw ExportError::template_("line " + number + " has a shape beyond 64 bits");
        }
        weights_.push_back(std::move(op));
    }
}

std::string MILProgram::text() const {
    std::string joined;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        if (index > 0) {
            joined += '\n';
        }
        joined += lines_[index];
    }
    return joined;
}

void MILProgram::rewrite(const MILWeightOp& op, std::string_view argument, std::uint64_t offset,
                         std::optional<std::int64_t> length) {
    if (op.line >= lines_.size()) {
        throw ExportError::template_(op.variable + " lies on line " + std::to_string(op.line + 1) +
                                     ", which the program does not have");
    }
    const std::string& line = lines_[op.line];
    std::string rewritten;
    std::size_t copied = 0;
    for (const auto& match : blobArgumentPattern().allMatches(line)) {
        if (*match.groups[1] != argument) {
            continue;
        }
        rewritten.append(line, copied, match.begin - copied);
        rewritten += *match.groups[1] + " = tensor<" + *match.groups[2] + ", [" +
                     (length ? std::to_string(*length) : *match.groups[3]) +
                     "]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = "
                     "tensor<uint64, []>(" +
                     std::to_string(offset) + ")))";
        copied = match.end;
    }
    rewritten.append(line, copied);
    lines_[op.line] = std::move(rewritten);
}

std::vector<std::int64_t> MILProgram::shape(std::string_view dimensions) {
    std::vector<std::int64_t> list;
    std::size_t start = 0;
    while (start <= dimensions.size()) {
        std::size_t end = dimensions.find(',', start);
        if (end == std::string_view::npos) {
            end = dimensions.size();
        }
        std::string piece = Platform::Unicode::trimmed(dimensions.substr(start, end - start));
        start = end + 1;
        // An optional sign, then ASCII digits only.
        std::string_view digits = piece;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        // Read with the sign so that -9223372036854775808 still fits.
        const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
        std::int64_t value = 0;
        const auto [parsed, error] =
            std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
        if (error == std::errc() && parsed == signedDigits.data() + signedDigits.size()) {
            list.push_back(value);
        }
    }
    return list;
}

}  // namespace DarrowvaneCore
