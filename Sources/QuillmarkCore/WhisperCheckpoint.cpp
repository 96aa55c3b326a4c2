// Loading and saving the Whisper model's weights, with every tensor checked against the model.
#include "QuillmarkCore/CheckpointError.hpp"
#include "QuillmarkCore/TensorFiles.hpp"
#include "QuillmarkCore/WhisperModel.hpp"

#include <fmt/format.h>

namespace QuillmarkCore {
namespace {

// Checkpoints in the usual layout carry the output projection tied to the token table; the model
// uses the token table itself.
constexpr std::string_view tiedOutputProjection = "proj_out.weight";

std::string shapeText(c10::IntArrayRef shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Throws CheckpointError naming the first tensor that names no parameter or has the wrong shape, or
// the first parameter that has no tensor.
void verify(const torch::OrderedDict<std::string, torch::Tensor>& parameters,
            const std::map<std::string, torch::Tensor>& tensors) {
    for (const auto& [name, tensor] : tensors) {
        if (name == tiedOutputProjection) {
            continue;
        }
        const torch::Tensor* parameter = parameters.find(name);
        if (parameter == nullptr) {
            throw CheckpointError(CheckpointError::Case::unexpectedTensor, name);
        }
        if (parameter->sizes() != tensor.sizes()) {
            throw CheckpointError(CheckpointError::Case::shapeMismatch, name,
                                  fmt::format("file {}, model {}", shapeText(tensor.sizes()),
                                              shapeText(parameter->sizes())));
        }
    }
    for (const auto& parameter : parameters) {
        if (!tensors.contains(parameter.key())) {
            throw CheckpointError(CheckpointError::Case::missingTensor, parameter.key());
        }
    }
}

// Points every parameter at its tensor converted to `dtype` (or the parameter's type), copying the
// tensor when `copy` is set and otherwise only when the conversion needs to.
void assign(torch::OrderedDict<std::string, torch::Tensor>& parameters,
            const std::map<std::string, torch::Tensor>& tensors, std::optional<torch::ScalarType> dtype, bool copy) {
    const torch::NoGradGuard noGrad;
    for (auto& parameter : parameters) {
        const torch::Tensor& source = tensors.at(parameter.key());
        const torch::ScalarType type = dtype.value_or(parameter.value().scalar_type());
        torch::Tensor converted = source.detach().to(torch::kCPU, type).contiguous();
        parameter.value().set_data(copy ? converted.clone() : converted);
    }
}

}  // namespace

void WhisperModel::update(const std::map<std::string, torch::Tensor>& tensors, std::optional<torch::ScalarType> dtype) {
    auto parameters = named_parameters(true);
    verify(parameters, tensors);
    assign(parameters, tensors, dtype, true);
}

std::shared_ptr<WhisperModel> WhisperModel::load(const std::filesystem::path& folder, torch::ScalarType dtype) {
    auto model = std::make_shared<WhisperModel>(WhisperConfiguration::load(folder), InitialValues::unset);
    // The file's tensors are new and owned by nothing else, so the parameters take them over.
    const auto tensors = loadTensors(folder / "model.safetensors", dtype);
    auto parameters = model->named_parameters(true);
    verify(parameters, tensors);
    assign(parameters, tensors, dtype, false);
    return model;
}

void WhisperModel::save(const std::filesystem::path& folder, torch::ScalarType dtype) const {
    std::vector<std::pair<std::string, torch::Tensor>> tensors;
    for (const auto& parameter : named_parameters(true)) {
        tensors.emplace_back(parameter.key(), parameter.value());
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw CheckpointError(CheckpointError::Case::unwritableFile, folder.string(), ec.message());
    }
    saveTensors(folder / "model.safetensors", tensors, dtype, {{"format", "pt"}});
}

}  // namespace QuillmarkCore
