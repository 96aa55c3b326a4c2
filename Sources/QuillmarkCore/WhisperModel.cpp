// The encoder, decoder and whole-model modules of the Whisper model and their forward passes.
#include "QuillmarkCore/WhisperModel.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace QuillmarkCore {
namespace {

torch::nn::LayerNorm layerNorm(std::int64_t width) {
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({width}).eps(1e-5));
}

// Registers the layers as children "0", "1", ... of a child list named "layers".
template <typename Layer>
std::vector<std::shared_ptr<Layer>> makeLayers(torch::nn::Module& owner, std::int64_t count,
                                               const WhisperConfiguration& configuration) {
    torch::nn::ModuleList list;
    std::vector<std::shared_ptr<Layer>> layers;
    for (std::int64_t i = 0; i < count; ++i) {
        layers.push_back(std::make_shared<Layer>(configuration));
        list->push_back(layers.back());
    }
    owner.register_module("layers", list);
    return layers;
}

const WhisperConfiguration& validated(const WhisperConfiguration& configuration) {
    configuration.validate();
    return configuration;
}

}  // namespace

WhisperEncoder::WhisperEncoder(const WhisperConfiguration& c) {
    conv1 = register_module("conv1", torch::nn::Conv1d(torch::nn::Conv1dOptions(c.numMelBins, c.dModel, 3).padding(1)));
    conv2 = register_module("conv2",
                            torch::nn::Conv1d(torch::nn::Conv1dOptions(c.dModel, c.dModel, 3).stride(2).padding(1)));
    positions = register_module("embed_positions", torch::nn::Embedding(c.maxSourcePositions, c.dModel));
    layers = makeLayers<WhisperEncoderLayer>(*this, c.encoderLayers, c);
    norm = register_module("layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperEncoder::forward(const torch::Tensor& features) {
    torch::Tensor x = torch::gelu(conv1->forward(features.to(conv1->weight.scalar_type()).transpose(1, 2)));
    x = torch::gelu(conv2->forward(x)).transpose(1, 2);  // [B, ceil(frames / 2), d]
    const std::int64_t length = x.size(1);
    if (length > positions->weight.size(0)) {
        throw std::invalid_argument(fmt::format("The features have {} frames; the encoder takes at most {}.",
                                                features.size(1), 2 * positions->weight.size(0)));
    }
    x = x + positions->weight.slice(0, 0, length);
    for (const auto& layer : layers) {
        x = layer->forward(x);
    }
    return norm->forward(x);
}

WhisperDecoder::WhisperDecoder(const WhisperConfiguration& c) {
    tokens = register_module("embed_tokens", torch::nn::Embedding(c.vocabSize, c.dModel));
    positions = register_module("embed_positions", torch::nn::Embedding(c.maxTargetPositions, c.dModel));
    layers = makeLayers<WhisperDecoderLayer>(*this, c.decoderLayers, c);
    norm = register_module("layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperDecoder::forward(const torch::Tensor& ids, const torch::Tensor& audio) {
    const std::int64_t length = ids.size(1);
    if (length > positions->weight.size(0)) {
        throw std::invalid_argument(
            fmt::format("The decoder got {} tokens; it takes at most {}.", length, positions->weight.size(0)));
    }
    torch::Tensor x = tokens->forward(ids) + positions->weight.slice(0, 0, length);
    for (const auto& layer : layers) {
        x = layer->forward(x, audio);
    }
    return torch::matmul(norm->forward(x), tokens->weight.t());
}

WhisperBody::WhisperBody(const WhisperConfiguration& c) {
    encoder = register_module("encoder", std::make_shared<WhisperEncoder>(c));
    decoder = register_module("decoder", std::make_shared<WhisperDecoder>(c));
}

WhisperModel::WhisperModel(const WhisperConfiguration& c) : configuration(validated(c)) {
    body = register_module("model", std::make_shared<WhisperBody>(configuration));
}

torch::Tensor WhisperModel::forward(const torch::Tensor& features, const torch::Tensor& ids) {
    return body->decoder->forward(ids, body->encoder->forward(features));
}

}  // namespace QuillmarkCore
