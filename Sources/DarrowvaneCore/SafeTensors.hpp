// Reads the tensors of a checkpoint in safetensors form (one file, or a folder of shards) as
// 32-bit floats, through the one reader of the format (Platform/Safetensors.hpp) with its failures
// given as the export's errors. Opening maps every shard and indexes its header without touching
// tensor data; a tensor's element type and length are checked, and the tensor converted, only
// when asked for. After opening the object is read-only, so any number of threads may call
// floats() at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Safetensors.hpp"

namespace DarrowvaneCore {

class SafeTensors {
public:
    // One tensor as its header describes it: element type, shape and absolute byte offsets within
    // its shard, plus which shard that is.
    struct Entry : Platform::Safetensors::Tensor {
        std::int64_t file = 0;  // index into files()
    };

    struct Tensor {
        std::vector<float> values;  // in stored order
        std::vector<std::int64_t> shape;
    };

    // Opens a safetensors file (whatever its extension) or a folder of "*.safetensors" shards,
    // taken in the order of their names; a name repeated in a later shard replaces the earlier one.
    // Blocks while mapping and parsing headers. Throws ExportError::invalidFile for a missing
    // path, a folder without shards, a damaged header or a tensor's byte range outside the data
    // (a negative offset included); Platform::FileError when a shard cannot be read or is not a
    // regular file; Platform::JsonError when a header is not JSON.
    explicit SafeTensors(const std::filesystem::path& path);

    SafeTensors(SafeTensors&&) noexcept = default;
    SafeTensors& operator=(SafeTensors&&) noexcept = default;

    // The named tensor widened to floats ("F32" copied, "F16" widened exactly, "BF16" as the upper
    // half of a float), in newly allocated memory. Throws ExportError::missingTensor for an
    // unknown name and ExportError::invalidFile when the dtype is unsupported or the bytes do not
    // fit the shape.
    Tensor floats(std::string_view name) const;

    // How many floats the named tensor holds. Throws as floats().
    std::size_t elementCount(std::string_view name) const;

    // Widens the named tensor as floats() does, into `out`, which must hold exactly
    // elementCount(name) floats (else std::invalid_argument). Fresh memory costs more to fault in
    // than the conversion itself, so a caller reading many tensors should reuse one buffer. With
    // `threads` above 1 a large tensor is converted in that many pieces at once; a caller already
    // reading several tensors in parallel keeps 1. Blocks; throws as floats().
    void read(std::string_view name, std::span<float> out, unsigned threads = 1) const;

    const std::vector<Platform::Safetensors::File>& files() const { return files_; }
    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

private:
    struct Located;
    Located locate(std::string_view name) const;

    std::vector<Platform::Safetensors::File> files_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace DarrowvaneCore
