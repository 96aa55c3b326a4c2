#include "DarrowvaneCore/MILProgram.hpp"

#include <algorithm>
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

// The fixed middle of an argument stored in the model's own weight file, from the end of its
// dimension list to its record offset.
constexpr std::string_view blobReference =
    "]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(";
constexpr std::string_view assignment = " = tensor<";

// One argument stored in the weight file, as it stands in its line:
// <name> = tensor<<dtype>, [<dimensions>]>(BLOBFILE(path = ..., offset = tensor<uint64, []>(<offset>)))
struct BlobArgument {
    std::size_t begin = 0;  // byte offsets of the whole argument in the line
    std::size_t end = 0;
    std::string_view name;
    std::string_view dtype;
    std::string_view dimensions;
    std::string_view offset;  // decimal digits
};

// The identifier characters of program texts.
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every argument of the line stored in the weight file, in order, each starting as early as it
// can. Lines run to megabytes, so this is one pass over the line: the fixed reference text is
// found first, and the argument's start is looked for only after the last "]" before it, since
// neither the name, the element type nor the dimension list can hold one; these pieces of the
// line never overlap.
std::vector<BlobArgument> blobArguments(std::string_view line) {
    std::vector<BlobArgument> arguments;
    std::size_t searched = 0;  // nothing before this can start an argument
    for (std::size_t at = line.find(blobReference); at != std::string_view::npos;
         at = line.find(blobReference, at + 1)) {
        const std::size_t digits = at + blobReference.size();
        const std::size_t digitsEnd = std::min(line.find_first_not_of("0123456789", digits), line.size());
        if (digitsEnd == digits || line.substr(digitsEnd, 3) != ")))") {
            continue;
        }
        const std::string_view before = line.substr(0, at);
        const std::size_t lastBracket = before.rfind(']');
        const std::size_t start =
            lastBracket == std::string_view::npos ? searched : std::max(searched, lastBracket + 1);
        for (std::size_t equals = before.find(assignment, start); equals != std::string_view::npos;
             equals = before.find(assignment, equals + 1)) {
            std::size_t nameBegin = equals;
            while (nameBegin > start && isWordByte(line[nameBegin - 1])) {
                --nameBegin;
            }
            const std::size_t dtypeBegin = equals + assignment.size();
            std::size_t dtypeEnd = dtypeBegin;
            while (dtypeEnd < at && isWordByte(line[dtypeEnd])) {
                ++dtypeEnd;
            }
            if (nameBegin == equals || dtypeEnd == dtypeBegin || before.substr(dtypeEnd, 3) != ", [") {
                continue;
            }
            arguments.push_back({nameBegin, digitsEnd + 3, line.substr(nameBegin, equals - nameBegin),
                                 line.substr(dtypeBegin, dtypeEnd - dtypeBegin),
                                 line.substr(dtypeEnd + 3, at - dtypeEnd - 3),
                                 line.substr(digits, digitsEnd - digits)});
            searched = digitsEnd + 3;
            break;
        }
    }
    return arguments;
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
        for (const BlobArgument& argument : blobArguments(line)) {
            MILWeightOp::Blob blob;
            blob.dtype = argument.dtype;
            blob.shape = shape(argument.dimensions);
            const auto offset = decimalOffset(argument.offset);
            if (!offset) {
                throw ExportError::template_("line " + number + " has a blob offset beyond 64 bits");
            }
            if (!product(blob.shape)) {
                throw ExportError::template_("line " + number + " has a blob shape beyond 64 bits");
            }
            blob.offset = *offset;
            found.emplace(argument.name);
            op.blobs.insert_or_assign(std::string(argument.name), std::move(blob));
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
    for (const BlobArgument& match : blobArguments(line)) {
        if (match.name != argument) {
            continue;
        }
        rewritten.append(line, copied, match.begin - copied);
        rewritten += std::string(match.name) + " = tensor<" + std::string(match.dtype) + ", [" +
                     (length ? std::to_string(*length) : std::string(match.dimensions)) +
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
