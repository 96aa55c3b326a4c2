// Reads the tensors of a checkpoint in safetensors form (one file, or a folder of shards) as
// 32-bit floats. Opening maps every shard and indexes its header without touching tensor data;
// each tensor is converted only when asked for. After opening the object is read-only, so any
// number of threads may call floats() at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DarrowvaneCore/MappedFile.hpp"

namespace DarrowvaneCore {

class SafeTensors {
public:
    // One tensor as its header describes it.
    struct Entry {
        std::string dtype;                // exactly as the header spells it ("F32", "F16", "BF16", ...)
        std::vector<std::int64_t> shape;  // as the header gives it
        std::int64_t file = 0;            // index into files()
        std::int64_t begin = 0;           // absolute byte offsets of the data within that shard,
        std::int64_t end = 0;             // half-open: [begin, end)
    };

    struct Tensor {
        std::vector<float> values;  // in stored order
        std::vector<std::int64_t> shape;
    };

    // Opens a safetensors file (whatever its extension) or a folder of "*.safetensors" shards,
    // taken in the order of their names; a name repeated in a later shard replaces the earlier one.
    // Blocks while mapping and parsing headers. Throws ExportError::invalidFile for a missing
    // path, a folder without shards or a damaged header; Platform::FileError when a shard cannot
    // be read; Platform::JsonError when a header is not JSON.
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

    const std::vector<MappedFile>& files() const { return files_; }
    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

private:
    struct Located;
    Located locate(std::string_view name) const;

    std::vector<MappedFile> files_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace DarrowvaneCore
