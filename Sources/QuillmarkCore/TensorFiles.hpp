// Safetensors files as libtorch tensors. Torch-facing: include only from code that links libtorch.
#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace QuillmarkCore {

// The safetensors element type of a torch type ("F32", "F16", "BF16", "F64"); throws
// std::invalid_argument for other types.
std::string safetensorsType(torch::ScalarType type);

// Every tensor of the file, converted to `dtype` (kFloat, kHalf, kBFloat16 or kDouble), as contiguous
// CPU tensors that own their memory. Blocks. Throws CheckpointError when the file cannot be read or
// is not valid, or a tensor's element type is not F32, F16, BF16 or F64.
std::map<std::string, torch::Tensor> loadTensors(const std::filesystem::path& file, torch::ScalarType dtype);

// Writes the named tensors in the given order, each converted to `dtype`, with the metadata, through a
// hidden partial file that replaces `file` only when complete. Blocks. Throws CheckpointError.
void saveTensors(const std::filesystem::path& file, const std::vector<std::pair<std::string, torch::Tensor>>& tensors,
                 torch::ScalarType dtype, const std::map<std::string, std::string>& metadata);

}  // namespace QuillmarkCore
