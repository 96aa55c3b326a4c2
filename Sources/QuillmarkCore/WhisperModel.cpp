// The encoder, decoder and whole-model modules of the Whisper model and their forward passes.
#include "QuillmarkCore/WhisperModel.hpp"

#include "QuillmarkCore/WhisperGelu.hpp"
#include "QuillmarkCore/WhisperRecomputation.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace QuillmarkCore {
namespace {

// Registers the layers as children "0", "1", ... of a child list named "layers".
template <typename Layer>
std::vector<std::shared_ptr<Layer>> makeLayers(torch::nn::Module& owner, std::int64_t count,
                                               const WhisperConfiguration& configuration,
                                               InitialValues initialValues) {
    // The list and the returned vector share the same layer objects, so each layer's parameters
    // are registered once, under "layers.i".
    torch::nn::ModuleList list;
    std::vector<std::shared_ptr<Layer>> layers;
    for (std::int64_t i = 0; i < count; ++i) {
        layers.push_back(std::make_shared<Layer>(configuration, initialValues));
        list->push_back(layers.back());
    }
    owner.register_module("layers", list);
    return layers;
}

// A table of `rows` embeddings of the given width.
torch::nn::Embedding embedding(std::int64_t rows, std::int64_t width, InitialValues initialValues) {
    torch::nn::EmbeddingOptions options(rows, width);
    // With unset values the weight is an uninitialized tensor, so the table's default random fill
    // is skipped and its contents are undefined until written.
    if (initialValues == InitialValues::unset) {
        options._weight(torch::empty({rows, width}));
    }
    return torch::nn::Embedding(options);
}

// The parameters of the module and its children that take gradients.
std::vector<torch::Tensor> trainable(const torch::nn::Module& module) {
    std::vector<torch::Tensor> parameters;
    // parameters(true) recurses into every child; frozen parameters are left out.
    for (const torch::Tensor& parameter : module.parameters(true)) {
        if (parameter.requires_grad()) {
            parameters.push_back(parameter);
        }
    }
    return parameters;
}

// Lets the WhisperModel constructor validate in its initializer list, so an invalid configuration
// throws CheckpointError before any module is built.
const WhisperConfiguration& validated(const WhisperConfiguration& configuration) {
    configuration.validate();
    return configuration;
}

}  // namespace

WhisperEncoder::WhisperEncoder(const WhisperConfiguration& c, InitialValues initialValues) {
    // conv1 keeps the frame count; conv2's stride 2 with padding 1 gives floor((n + 2 − 3) / 2) +
    // 1 = ceil(n / 2) frames, e.g. 3000 → 1500.
    conv1 = register_module("conv1", torch::nn::Conv1d(torch::nn::Conv1dOptions(c.numMelBins, c.dModel, 3).padding(1)));
    conv2 = register_module("conv2",
                            torch::nn::Conv1d(torch::nn::Conv1dOptions(c.dModel, c.dModel, 3).stride(2).padding(1)));
    positions = register_module("embed_positions", embedding(c.maxSourcePositions, c.dModel, initialValues));
    layers = makeLayers<WhisperEncoderLayer>(*this, c.encoderLayers, c, initialValues);
    norm = register_module("layer_norm", whisperLayerNorm(c.dModel));
}

torch::Tensor WhisperEncoder::forward(const torch::Tensor& features) {
    // Features arrive as [B, frames, mels] and are cast to the weights' type and transposed to [B,
    // mels, frames], the layout Conv1d takes.
    torch::Tensor x = exactGelu(conv1->forward(features.to(conv1->weight.scalar_type()).transpose(1, 2)));
    x = exactGelu(conv2->forward(x)).transpose(1, 2);  // [B, ceil(frames / 2), d]
    const std::int64_t length = x.size(1);
    // The limit is stated in input frames: a 1500-row position table accepts up to 3000 frames,
    // since conv2 halves them.
    if (length > positions->weight.size(0)) {
        throw std::invalid_argument(fmt::format("The features have {} frames; the encoder takes at most {}.",
                                                features.size(1), 2 * positions->weight.size(0)));
    }
    x = x + positions->weight.slice(0, 0, length);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        // The first `recomputedEncoderLayers` layers are run through recomputedInBackward with the
        // layer input, the layer's trainable parameters and the stored generators; the remaining
        // layers run directly.
        if (static_cast<std::int64_t>(i) < trainingMemory.recomputedEncoderLayers) {
            // The lambda holds the layer's shared pointer by value, so the layer stays alive for
            // as long as the lambda does.
            x = recomputedInBackward([layer](const std::vector<torch::Tensor>& in) { return layer->forward(in[0]); },
                                     {x}, trainable(*layer), trainingMemory.generators);
        } else {
            x = layer->forward(x);
        }
    }
    return norm->forward(x);
}

WhisperDecoder::WhisperDecoder(const WhisperConfiguration& c, InitialValues initialValues) {
    tokens = register_module("embed_tokens", embedding(c.vocabSize, c.dModel, initialValues));
    positions = register_module("embed_positions", embedding(c.maxTargetPositions, c.dModel, initialValues));
    layers = makeLayers<WhisperDecoderLayer>(*this, c.decoderLayers, c, initialValues);
    norm = register_module("layer_norm", whisperLayerNorm(c.dModel));
}

torch::Tensor WhisperDecoder::forward(const torch::Tensor& ids, const torch::Tensor& audio) {
    const std::int64_t length = ids.size(1);
    if (length > positions->weight.size(0)) {
        throw std::invalid_argument(
            fmt::format("The decoder got {} tokens; it takes at most {}.", length, positions->weight.size(0)));
    }
    // Rows 0 ... length − 1 of the position table are added to every example by broadcasting.
    torch::Tensor x = tokens->forward(ids) + positions->weight.slice(0, 0, length);
    for (const auto& layer : layers) {
        x = layer->forward(x, audio);
    }
    // [B, L, d] times the transposed token table [d, vocab] gives logits [B, L, vocab].
    return torch::matmul(norm->forward(x), tokens->weight.t());
}

WhisperBody::WhisperBody(const WhisperConfiguration& c, InitialValues initialValues) {
    encoder = register_module("encoder", std::make_shared<WhisperEncoder>(c, initialValues));
    decoder = register_module("decoder", std::make_shared<WhisperDecoder>(c, initialValues));
}

// The configuration member is initialized from validated(c), so the check runs before `body` is
// created.
WhisperModel::WhisperModel(const WhisperConfiguration& c, InitialValues initialValues)
    : configuration(validated(c)) {
    body = register_module("model", std::make_shared<WhisperBody>(configuration, initialValues));
}

torch::Tensor WhisperModel::forward(const torch::Tensor& features, const torch::Tensor& ids) {
    // The encoder runs once, and its output is the `audio` that every decoder layer attends to.
    return body->decoder->forward(ids, body->encoder->forward(features));
}

// Only the encoder reads the training memory; decoder layers always run without recomputation.
void WhisperModel::setTrainingMemory(TrainingMemory memory) { body->encoder->trainingMemory = std::move(memory); }

}  // namespace QuillmarkCore
