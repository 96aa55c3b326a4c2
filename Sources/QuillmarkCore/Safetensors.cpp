/*
 * Adapts the platform safetensors reader and writer to the engine's CheckpointError. open builds
 * the platform file and reads its metadata at once, so header and metadata faults surface at
 * opening. The SafetensorsFile constructor then checks each tensor's byte range against its type
 * and shape. It records byte spans into the mapping that file_ keeps alive. writeSafetensors only
 * translates write failures.
 */
#include "QuillmarkCore/Safetensors.hpp"

#include <fmt/format.h>

#include "Platform/Files.hpp"
#include "QuillmarkCore/CheckpointError.hpp"

namespace QuillmarkCore {
namespace {

// The reader's complaint without the file name, which the checkpoint error adds itself.
std::string detailOf(const Platform::SafetensorsError& error) {
    if (error.which() == Platform::SafetensorsError::Case::invalidJson) {
        return "the header is not valid JSON: " + error.detail();
    }
    // Example: tensor "w" with detail "is short" reads `the tensor "w" is short`.
    return error.tensor().empty() ? error.detail()
                                  : fmt::format("the tensor \"{}\" {}", error.tensor(), error.detail());
}

std::unique_ptr<const Platform::Safetensors::File> open(const std::filesystem::path& file) {
    try {
        auto opened = std::make_unique<const Platform::Safetensors::File>(file);
        // The metadata is read only for the checks this performs; the result is discarded.
        opened->metadata();
        return opened;
    } catch (const Platform::FileError& error) {
        // The short reason is preferred when the platform error gives one; otherwise the full
        // message is used.
        throw CheckpointError(CheckpointError::Case::unreadableFile, file.string(),
                              error.reason().empty() ? error.what() : error.reason());
    } catch (const Platform::SafetensorsError& error) {
        throw CheckpointError(CheckpointError::Case::invalidFile, file.string(), detailOf(error));
    }
}

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& file) : file_(open(file)) {
    for (const auto& [name, tensor] : file_->tensors()) {
        const auto expected = Platform::Safetensors::byteCount(tensor.dtype, tensor.shape);
        // A missing byte count and a mismatched one both refuse the whole file. No partial map is
        // kept.
        if (!expected || *expected != tensor.end - tensor.begin) {
            throw CheckpointError(CheckpointError::Case::invalidFile, file.string(),
                                  fmt::format("\"{}\" of type {} and shape [{}] does not fill its {} bytes", name,
                                              tensor.dtype, fmt::join(tensor.shape, ", "), tensor.end - tensor.begin));
        }
        // The spans point into file_'s mapping. That mapping sits behind a unique_ptr, so it stays
        // put when the SafetensorsFile is moved.
        tensors_.emplace(name, SafetensorsTensor{tensor.dtype, tensor.shape, std::as_bytes(file_->bytes(tensor))});
    }
}

void writeSafetensors(const std::filesystem::path& file, std::span<const SafetensorsEntry> entries,
                      const std::map<std::string, std::string>& metadata) {
    try {
        // std::invalid_argument from the writer passes through unchanged.
        Platform::Safetensors::write(file, entries, metadata);
    } catch (const Platform::FileError& error) {
        throw CheckpointError(CheckpointError::Case::unwritableFile, file.string(),
                              error.reason().empty() ? error.what() : error.reason());
    }
}

}  // namespace QuillmarkCore
