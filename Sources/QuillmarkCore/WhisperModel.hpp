// The Whisper encoder-decoder transformer on libtorch: the module tree built from a
// WhisperConfiguration, the forward pass from log-mel features and token ids to logits, and the
// loading and saving of a checkpoint folder's "model.safetensors".
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
//
// Every module registers its children under the checkpoint's keys, so the flattened parameter
// names (named_parameters()) are exactly the checkpoint's tensor names, e.g.
// "model.encoder.layers.0.self_attn.q_proj.weight". Convolution weights keep the file's layout
// [out, in, kernel], so loading and saving need no renaming and no transposition.
//
// A model is used by one thread at a time; forward passes block and use torch's thread pool.
#pragma once

#include "QuillmarkCore/Linear.hpp"
#include "QuillmarkCore/WhisperConfiguration.hpp"

#include <ATen/core/Generator.h>
#include <torch/torch.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuillmarkCore {

// The layer normalisation of every block and of the encoder's and decoder's ends.
torch::nn::LayerNorm whisperLayerNorm(std::int64_t width);

class WhisperAttention : public LinearOwner {
public:
    // Four projections dimensions → dimensions: "q_proj", "k_proj" (without bias), "v_proj", "out_proj".
    WhisperAttention(std::int64_t dimensions, std::int64_t heads, InitialValues initialValues = InitialValues::random);

    // x [B, L, D] attends to source [B, S, D]; with `causal`, position t sees source positions
    // 0 ... t only (self-attention, S = L). Scores are scaled by (D / heads)^-0.5 and normalised by a
    // softmax in 32-bit float. Returns [B, L, D].
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& source, bool causal);

    std::int64_t heads;
    std::shared_ptr<Linear> queryProjection;
    std::shared_ptr<Linear> keyProjection;
    std::shared_ptr<Linear> valueProjection;
    std::shared_ptr<Linear> outputProjection;
};

class WhisperEncoderLayer : public LinearOwner {
public:
    explicit WhisperEncoderLayer(const WhisperConfiguration& configuration,
                                InitialValues initialValues = InitialValues::random);
    // Pre-norm residual block: self-attention, then fc2(GELU(fc1(·))). x [B, L, d] → [B, L, d].
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<WhisperAttention> selfAttention;  // "self_attn"
    torch::nn::LayerNorm selfAttentionNorm{nullptr};  // "self_attn_layer_norm"
    std::shared_ptr<Linear> fc1;                      // "fc1"
    std::shared_ptr<Linear> fc2;                      // "fc2"
    torch::nn::LayerNorm finalNorm{nullptr};          // "final_layer_norm"
};

class WhisperDecoderLayer : public LinearOwner {
public:
    explicit WhisperDecoderLayer(const WhisperConfiguration& configuration,
                                InitialValues initialValues = InitialValues::random);
    // Pre-norm residual block: causal self-attention, cross-attention to `audio`, feed-forward.
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& audio);

    std::shared_ptr<WhisperAttention> selfAttention;     // "self_attn"
    torch::nn::LayerNorm selfAttentionNorm{nullptr};     // "self_attn_layer_norm"
    std::shared_ptr<WhisperAttention> encoderAttention;  // "encoder_attn"
    torch::nn::LayerNorm encoderAttentionNorm{nullptr};  // "encoder_attn_layer_norm"
    std::shared_ptr<Linear> fc1;                         // "fc1"
    std::shared_ptr<Linear> fc2;                         // "fc2"
    torch::nn::LayerNorm finalNorm{nullptr};             // "final_layer_norm"
};

// How differentiating the model trades computing time for memory.
struct TrainingMemory {
    // How many of the encoder's first layers keep only their input for the backward pass and run
    // again there to differentiate it (EncoderMemoryPlan decides how many). At the base model's shape
    // a layer's intermediate results take about 120 MB per example; a recomputed layer keeps 8 MB and
    // costs a second forward pass of the layer. Gradients equal those of the plain backward pass up
    // to float rounding.
    std::int64_t recomputedEncoderLayers = 0;
    // The generators that the model's modules draw random numbers from while training (adapter
    // dropout). A recomputed layer must draw the same numbers as the first time: each generator's
    // state is noted before a layer runs and put back while it runs again. A generator that a module
    // draws from but that is missing here makes the recomputed layer differ, and the gradients wrong.
    std::vector<at::Generator> generators;
};

class WhisperEncoder : public torch::nn::Module {
public:
    explicit WhisperEncoder(const WhisperConfiguration& configuration,
                           InitialValues initialValues = InitialValues::random);
    // features [B, frames, mels] (channels last) → audio states [B, ceil(frames / 2), d].
    // Throws std::invalid_argument when the frames need more than the position table's rows.
    torch::Tensor forward(const torch::Tensor& features);

    torch::nn::Conv1d conv1{nullptr};                    // "conv1": mels → d, kernel 3, padding 1
    torch::nn::Conv1d conv2{nullptr};                    // "conv2": d → d, kernel 3, stride 2, padding 1
    torch::nn::Embedding positions{nullptr};             // "embed_positions"
    std::vector<std::shared_ptr<WhisperEncoderLayer>> layers;  // "layers.0", "layers.1", ...
    torch::nn::LayerNorm norm{nullptr};                  // "layer_norm"
    TrainingMemory trainingMemory;
};

class WhisperDecoder : public torch::nn::Module {
public:
    explicit WhisperDecoder(const WhisperConfiguration& configuration,
                           InitialValues initialValues = InitialValues::random);
    // ids [B, L] (32- or 64-bit integers) and audio [B, S, d] → logits [B, L, vocabulary]; the token
    // table is the output projection. Throws std::invalid_argument when L exceeds the position table.
    torch::Tensor forward(const torch::Tensor& ids, const torch::Tensor& audio);

    torch::nn::Embedding tokens{nullptr};                // "embed_tokens"
    torch::nn::Embedding positions{nullptr};             // "embed_positions"
    std::vector<std::shared_ptr<WhisperDecoderLayer>> layers;  // "layers.0", ...
    torch::nn::LayerNorm norm{nullptr};                  // "layer_norm"
};

class WhisperBody : public torch::nn::Module {
public:
    explicit WhisperBody(const WhisperConfiguration& configuration,
                        InitialValues initialValues = InitialValues::random);
    std::shared_ptr<WhisperEncoder> encoder;  // "encoder"
    std::shared_ptr<WhisperDecoder> decoder;  // "decoder"
};

class WhisperModel : public torch::nn::Module {
public:
    // Builds the module tree with libtorch's default initial values, or with unset ones for a model
    // whose parameters are all replaced next (update). Throws CheckpointError (invalidConfiguration)
    // when the configuration cannot give a model.
    explicit WhisperModel(const WhisperConfiguration& configuration,
                          InitialValues initialValues = InitialValues::random);

    // Reads the folder's config.json and model.safetensors and returns the model with every
    // parameter taken from the file and converted to `dtype` (kFloat, kHalf, kBFloat16 or kDouble).
    // A "proj_out.weight" tensor is ignored. Blocks. Throws Platform::FileError/JsonError for
    // config.json and CheckpointError when the weights cannot be read or do not match the
    // configuration (a tensor missing, one that names no parameter, or a wrong shape).
    static std::shared_ptr<WhisperModel> load(const std::filesystem::path& folder, torch::ScalarType dtype);

    // Writes every parameter, converted to `dtype`, to "model.safetensors" in `folder` (created with
    // its parents when missing) with the metadata {"format": "pt"}, replacing an existing file only
    // once the new one is complete. Blocks. Throws CheckpointError when it cannot be written.
    void save(const std::filesystem::path& folder, torch::ScalarType dtype) const;

    // Replaces every parameter by the tensor of the same name, converted to `dtype` when given and
    // to the parameter's current element type otherwise. All names and shapes are checked before any
    // parameter changes; throws CheckpointError naming the first tensor that is missing, names no
    // parameter, or has the wrong shape.
    void update(const std::map<std::string, torch::Tensor>& tensors, std::optional<torch::ScalarType> dtype = {});

    // features [B, frames, mels] and ids [B, L] → logits [B, L, vocabulary] in the parameters' type.
    torch::Tensor forward(const torch::Tensor& features, const torch::Tensor& ids);

    // Applies to every later forward pass that records gradients; off when the model is built.
    void setTrainingMemory(TrainingMemory memory);

    const WhisperConfiguration configuration;
    std::shared_ptr<WhisperBody> body;  // "model"
};

}  // namespace QuillmarkCore
