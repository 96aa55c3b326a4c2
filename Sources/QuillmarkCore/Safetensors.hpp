// The safetensors file format, read and written by our own code: an 8-byte little-endian header
// length, a JSON header that gives every tensor's element type ("F32", "F16", ...), shape and byte
// range, plus an optional "__metadata__" map of strings, then the raw little-endian data.
// Reading memory-maps the file and checks every bound before a byte of data is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace QuillmarkCore {

// Bytes per element of a safetensors element type, or 0 for a type the format does not define.
std::size_t safetensorsElementSize(std::string_view dtype);

struct SafetensorsTensor {
    std::string dtype;                 // e.g. "F32", "F16", "BF16"
    std::vector<std::int64_t> shape;   // empty for a scalar
    std::span<const std::byte> data;   // exactly elements × element size bytes

    std::int64_t elementCount() const;
};

// A safetensors file opened for reading. The tensors' data stay valid while the object lives.
class SafetensorsFile {
public:
    // Maps the file and checks its header. Blocks. Throws CheckpointError: unreadableFile when the
    // file cannot be opened or mapped, invalidFile when the header is malformed, a tensor's range lies
    // outside the data, or its size does not match its type and shape.
    explicit SafetensorsFile(const std::filesystem::path& file);
    ~SafetensorsFile();
    SafetensorsFile(SafetensorsFile&&) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&&) noexcept;

    // Tensors by name, in name order.
    const std::map<std::string, SafetensorsTensor>& tensors() const;
    const std::map<std::string, std::string>& metadata() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct SafetensorsEntry {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> data;
};

// Writes the tensors, in the given order, and the metadata to `file`: first to the hidden sibling
// ".<name>.partial", then renamed over `file`, so a failed write never leaves half a checkpoint in
// place. Throws CheckpointError (unwritableFile) when the file cannot be written, and
// std::invalid_argument when two entries share a name or an entry's bytes do not match its type
// and shape.
void writeSafetensors(const std::filesystem::path& file, std::span<const SafetensorsEntry> entries,
                      const std::map<std::string, std::string>& metadata);

}  // namespace QuillmarkCore
