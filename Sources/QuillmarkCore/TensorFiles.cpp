/*
 * Converts between safetensors checkpoints and maps of libtorch tensors. loadTensors copies each
 * stored tensor into a fresh tensor of its stored type, then casts it to the requested type.
 * saveTensors detaches each tensor, moves it to CPU in the requested type and makes it contiguous,
 * then passes byte spans to writeSafetensors. safetensorsType and torchType map the same four
 * floating types in opposite directions.
 */
#include "QuillmarkCore/TensorFiles.hpp"

#include "QuillmarkCore/CheckpointError.hpp"
#include "QuillmarkCore/Safetensors.hpp"

#include <cstring>
#include <optional>
#include <stdexcept>

namespace QuillmarkCore {
namespace {

std::optional<torch::ScalarType> torchType(const std::string& dtype) {
    if (dtype == "F32") {
        return torch::kFloat;
    }
    if (dtype == "F16") {
        return torch::kHalf;
    }
    if (dtype == "BF16") {
        return torch::kBFloat16;
    }
    if (dtype == "F64") {
        return torch::kDouble;
    }
    // Integer and other stored types have no mapping here. loadTensors reports them as
    // unsupportedElementType, naming the tensor.
    return std::nullopt;
}

}  // namespace

std::string safetensorsType(torch::ScalarType type) {
    switch (type) {
        case torch::kFloat:
            return "F32";
        case torch::kHalf:
            return "F16";
        case torch::kBFloat16:
            return "BF16";
        case torch::kDouble:
            return "F64";
        default:
            throw std::invalid_argument(std::string("Checkpoints hold F32, F16, BF16 or F64 weights, not ") +
                                        c10::toString(type) + ".");
    }
}

std::map<std::string, torch::Tensor> loadTensors(const std::filesystem::path& file, torch::ScalarType dtype) {
    // Called only to refuse an unsupported target type before the file is opened; it throws
    // std::invalid_argument.
    safetensorsType(dtype);
    const SafetensorsFile source(file);
    std::map<std::string, torch::Tensor> tensors;
    for (const auto& [name, tensor] : source.tensors()) {
        const auto type = torchType(tensor.dtype);
        if (!type) {
            throw CheckpointError(CheckpointError::Case::unsupportedElementType, name, tensor.dtype);
        }
        // A copy, not a view of the mapping: the data may sit at any offset and the mapping ends
        // with this function.
        torch::Tensor copy = torch::empty(tensor.shape, torch::TensorOptions().dtype(*type));
        // The sizes agree because SafetensorsFile already checked that the bytes equal elements ×
        // element size. memcpy accepts any alignment of the source.
        std::memcpy(copy.data_ptr(), tensor.data.data(), tensor.data.size());
        // When the stored type already matches, to returns the copy itself.
        tensors.emplace(name, copy.to(dtype));
    }
    return tensors;
}

void saveTensors(const std::filesystem::path& file, const std::vector<std::pair<std::string, torch::Tensor>>& tensors,
                 torch::ScalarType dtype, const std::map<std::string, std::string>& metadata) {
    const std::string type = safetensorsType(dtype);
    // converted keeps the cast tensors alive until the write, because the spans in entries point
    // into their storage.
    std::vector<torch::Tensor> converted;
    converted.reserve(tensors.size());
    std::vector<SafetensorsEntry> entries;
    entries.reserve(tensors.size());
    for (const auto& [name, tensor] : tensors) {
        // contiguous guarantees that data_ptr and nbytes describe the elements in row-major order,
        // as the file expects.
        converted.push_back(tensor.detach().to(torch::kCPU, dtype).contiguous());
        const auto& t = converted.back();
        entries.push_back({name, type, t.sizes().vec(),
                           std::span<const std::byte>(static_cast<const std::byte*>(t.data_ptr()), t.nbytes())});
    }
    writeSafetensors(file, entries, metadata);
}

}  // namespace QuillmarkCore
