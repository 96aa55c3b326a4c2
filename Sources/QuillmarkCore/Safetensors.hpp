// The engine's view of safetensors checkpoints, through the one reader and writer of the format
// (Platform/Safetensors.hpp), with its failures as CheckpointError. The engine loads every tensor
// of a checkpoint, so a file is refused as a whole at opening when any tensor has an element type
// the format does not define, bytes that do not fit its type and shape, or damaged metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Safetensors.hpp"

namespace QuillmarkCore {

struct SafetensorsTensor {
    std::string dtype;                // e.g. "F32", "F16", "BF16"
    std::vector<std::int64_t> shape;  // empty for a scalar
    std::span<const std::byte> data;  // exactly elements × element size bytes
};

// A safetensors file opened for reading. The tensors' data stay valid while the object lives.
class SafetensorsFile {
public:
    // Maps the file and checks its header and every tensor. Blocks. Throws CheckpointError:
    // unreadableFile when the file cannot be opened or mapped or is not a regular file, invalidFile
    // when the header is malformed, a tensor's range lies outside the data, its size does not match
    // its type and shape, or the metadata is not a map of texts.
    explicit SafetensorsFile(const std::filesystem::path& file);

    // Tensors by name, in name order.
    const std::map<std::string, SafetensorsTensor>& tensors() const { return tensors_; }
    const std::map<std::string, std::string>& metadata() const { return file_->metadata(); }

private:
    std::unique_ptr<const Platform::Safetensors::File> file_;  // keeps the mapping in one place when moved
    std::map<std::string, SafetensorsTensor> tensors_;
};

using SafetensorsEntry = Platform::Safetensors::Entry;

// Writes the tensors, in the given order, and the metadata to `file`: first to the hidden sibling
// ".<name>.partial", then renamed over `file`, so a failed write never leaves half a checkpoint in
// place. Throws CheckpointError (unwritableFile) when the file cannot be written, and
// std::invalid_argument when two entries share a name or an entry's bytes do not match its type
// and shape.
void writeSafetensors(const std::filesystem::path& file, std::span<const SafetensorsEntry> entries,
                      const std::map<std::string, std::string>& metadata);

}  // namespace QuillmarkCore
