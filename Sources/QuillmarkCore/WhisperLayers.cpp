// Attention and the encoder and decoder layers of the Whisper model.
#include "QuillmarkCore/WhisperModel.hpp"

#include "QuillmarkCore/WhisperGelu.hpp"
#include "QuillmarkCore/WhisperHeadAttention.hpp"

#include <cmath>

namespace QuillmarkCore {

// Every norm of the model normalizes over the last dimension only, with eps 1e-5.
torch::nn::LayerNorm whisperLayerNorm(std::int64_t width) {
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({width}).eps(1e-5));
}

// All four projections are square [dimensions, dimensions]; only the key projection lacks a bias,
// matching checkpointTensorShapes.
WhisperAttention::WhisperAttention(std::int64_t dimensions, std::int64_t heads_, InitialValues initialValues)
    : heads(heads_) {
    const auto projection = [&](bool withBias) {
        return std::make_shared<Linear>(dimensions, dimensions, withBias, initialValues);
    };
    registerLinear("q_proj", queryProjection, projection(true));
    registerLinear("k_proj", keyProjection, projection(false));
    registerLinear("v_proj", valueProjection, projection(true));
    registerLinear("out_proj", outputProjection, projection(true));
}

torch::Tensor WhisperAttention::forward(const torch::Tensor& x, const torch::Tensor& source, bool causal) {
    // The head width uses integer division (validate guarantees it is exact): D = 512 and 8 heads
    // give 64 columns and a scale of 64^-0.5 = 0.125. The scale is applied to q here because
    // multiHeadAttention expects q already scaled.
    const float scale = std::pow(static_cast<float>(x.size(2) / heads), -0.5f);
    const torch::Tensor q = queryProjection->forward(x) * scale;
    // Keys and values come from `source`: the same tensor as `x` for self-attention, the encoder
    // output for cross-attention.
    const torch::Tensor k = keyProjection->forward(source);
    const torch::Tensor v = valueProjection->forward(source);
    return outputProjection->forward(multiHeadAttention(q, k, v, heads, causal));
}

// The names given to the children are the checkpoint's names, so loading by name finds these
// parameters.
WhisperEncoderLayer::WhisperEncoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.encoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", whisperLayerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.encoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.encoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", whisperLayerNorm(c.dModel));
}

// Pre-norm residual layout: each sublayer reads a normalized copy and adds its result to the
// unnormalized stream `x`.
torch::Tensor WhisperEncoderLayer::forward(const torch::Tensor& input) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    const torch::Tensor x = input + selfAttention->forward(a, a, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

WhisperDecoderLayer::WhisperDecoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", whisperLayerNorm(c.dModel));
    encoderAttention = register_module(
        "encoder_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    encoderAttentionNorm = register_module("encoder_attn_layer_norm", whisperLayerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.decoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.decoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", whisperLayerNorm(c.dModel));
}

// Self-attention is causal so token t sees tokens 0 ... t only; the cross-attention over `audio`
// is not masked, and the feed-forward block comes last.
torch::Tensor WhisperDecoderLayer::forward(const torch::Tensor& input, const torch::Tensor& audio) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    torch::Tensor x = input + selfAttention->forward(a, a, true);
    x = x + encoderAttention->forward(encoderAttentionNorm->forward(x), audio, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

}  // namespace QuillmarkCore
