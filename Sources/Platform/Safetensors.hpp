// The safetensors file format, read and written by our own code for the engine's checkpoints and
// the export's source weights alike:
//
//   bytes 0..7      N, the header length, unsigned 64-bit little-endian
//   bytes 8..8+N-1  a JSON object: for every tensor name {"dtype": text, "shape": [dims],
//                   "data_offsets": [start, end]} counted from the first data byte, end exclusive;
//                   optionally "__metadata__": {text: text}
//   from 8+N        the data area, raw little-endian elements
//
// Opening maps the file and checks the structure every reader needs before a byte of data is
// touched: the length field, the header, each description's fields and that each byte range lies
// inside the data area. Whether a tensor's element type is known and its bytes fit its shape is left
// to the caller (`byteCount`), since some readers refuse such a file at once and others only when
// that tensor is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MappedFile.hpp"

namespace Platform {

// A file that does not have the safetensors structure. what() names the file and says what is wrong.
class SafetensorsError : public std::runtime_error {
public:
    enum class Case {
        damagedFile,      // the length field, or a header that is not a JSON object
        invalidJson,      // the header is not JSON at all; detail: the parser's text
        damagedEntry,     // one description lacks a field or holds something that is not a whole number
        outOfBounds,      // one description's byte range is reversed or lies outside the data area
        damagedMetadata,  // "__metadata__" is not an object of texts
    };

    SafetensorsError(Case which, std::filesystem::path file, std::string tensor, std::string detail);

    Case which() const { return which_; }
    const std::filesystem::path& file() const { return file_; }
    const std::string& tensor() const { return tensor_; }  // empty for damagedFile and invalidJson
    const std::string& detail() const { return detail_; }

private:
    Case which_;
    std::filesystem::path file_;
    std::string tensor_;
    std::string detail_;
};

namespace Safetensors {

// Bytes per element of a type the format defines ("F32" 4, "F16" 2, "BF16" 2, "I64" 8, ...), 0 for
// any other spelling (types are case-sensitive).
std::size_t elementSize(std::string_view dtype);

// The product of the dimensions (1 for an empty shape), or no value when a dimension is negative or
// the product leaves the signed 64-bit range.
std::optional<std::int64_t> elementCount(std::span<const std::int64_t> shape);

// elementCount × elementSize(dtype), or no value when the type is unknown or the product leaves the
// signed 64-bit range: such a description can fit no byte range at all.
std::optional<std::int64_t> byteCount(std::string_view dtype, std::span<const std::int64_t> shape);

// One tensor as the header describes it.
struct Tensor {
    std::string dtype;                // exactly as the header spells it
    std::vector<std::int64_t> shape;  // as the header gives it; not checked against the range
    std::int64_t begin = 0;           // absolute byte offsets within the file, half-open,
    std::int64_t end = 0;             // within the data area
};

// One safetensors file, mapped read-only for as long as the object lives.
class File {
public:
    // Maps the file and checks its structure. Blocks. Throws FileError when the file cannot be
    // opened or mapped or is not a regular file, SafetensorsError when its structure is damaged.
    // Numbers in the header may be written as 2 or 2.0; offsets must not be negative.
    explicit File(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    const MappedFile& mapped() const { return file_; }
    // Tensors by name, in name order; of a name given twice the header's last description counts.
    const std::map<std::string, Tensor, std::less<>>& tensors() const { return tensors_; }
    // The tensor's bytes within the mapping.
    std::span<const std::uint8_t> bytes(const Tensor& tensor) const;

    // The "__metadata__" map (empty without one). Throws SafetensorsError (damagedMetadata) when it
    // is not an object of texts; readers that ignore the metadata never call this.
    const std::map<std::string, std::string>& metadata() const;

private:
    void readMetadata(const nlohmann::json& value);

    std::filesystem::path path_;
    MappedFile file_;
    std::map<std::string, Tensor, std::less<>> tensors_;
    std::map<std::string, std::string> metadata_;
    std::string metadataProblem_;  // why metadata() throws; empty when it does not
};

// A tensor to write: its bytes must be exactly byteCount(dtype, shape).
struct Entry {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> data;
};

// Writes the tensors, in the given order and laid out one after the other, and the metadata
// (left out when empty) to `file`: first to the hidden sibling ".<name>.partial", flushed to disk,
// then renamed over `file`, so a failed write never leaves half a file in place. The header is
// padded with spaces so that the data starts on an 8-byte boundary. Parent folders are created.
// Blocks. Throws std::invalid_argument, before anything is written, when two entries share a name,
// a name is "__metadata__" or an entry's bytes do not match its type and shape; FileError when the
// file cannot be written.
void write(const std::filesystem::path& file, std::span<const Entry> entries,
           const std::map<std::string, std::string>& metadata);

}  // namespace Safetensors
}  // namespace Platform
