// Attention and the encoder and decoder layers of the Whisper model.
#include "QuillmarkCore/WhisperModel.hpp"

#include <cmath>
#include <limits>

namespace QuillmarkCore {
namespace {

torch::nn::LayerNorm layerNorm(std::int64_t width) {
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({width}).eps(1e-5));
}

// The exact GELU, x (1 + erf(x / √2)) / 2.
torch::Tensor exactGelu(const torch::Tensor& x) { return torch::gelu(x, "none"); }

}  // namespace

WhisperAttention::WhisperAttention(std::int64_t dimensions, std::int64_t heads_) : heads(heads_) {
    registerLinear("q_proj", queryProjection, std::make_shared<Linear>(dimensions, dimensions, true));
    registerLinear("k_proj", keyProjection, std::make_shared<Linear>(dimensions, dimensions, false));
    registerLinear("v_proj", valueProjection, std::make_shared<Linear>(dimensions, dimensions, true));
    registerLinear("out_proj", outputProjection, std::make_shared<Linear>(dimensions, dimensions, true));
}

torch::Tensor WhisperAttention::forward(const torch::Tensor& x, const torch::Tensor& source, bool causal) {
    const std::int64_t batch = x.size(0);
    const std::int64_t length = x.size(1);
    const std::int64_t width = x.size(2);
    const std::int64_t sourceLength = source.size(1);
    const std::int64_t headWidth = width / heads;
    const float scale = std::pow(static_cast<float>(headWidth), -0.5f);

    auto splitHeads = [&](const torch::Tensor& t, std::int64_t rows) {
        return t.view({batch, rows, heads, headWidth}).transpose(1, 2);  // [B, h, rows, k]
    };
    const torch::Tensor q = splitHeads(queryProjection->forward(x), length);
    const torch::Tensor k = splitHeads(keyProjection->forward(source), sourceLength);
    const torch::Tensor v = splitHeads(valueProjection->forward(source), sourceLength);

    torch::Tensor scores = torch::matmul(q * scale, k.transpose(-2, -1));  // [B, h, L, S]
    if (causal) {
        const torch::Tensor later =
            torch::ones({length, sourceLength}, torch::TensorOptions().dtype(torch::kBool).device(x.device()))
                .triu(1);
        scores = scores.masked_fill(later, -std::numeric_limits<float>::infinity());
    }
    const torch::Tensor weights = torch::softmax(scores, -1, torch::kFloat).to(v.scalar_type());
    const torch::Tensor o = torch::matmul(weights, v).transpose(1, 2).reshape({batch, length, width});
    return outputProjection->forward(o);
}

WhisperEncoderLayer::WhisperEncoderLayer(const WhisperConfiguration& c) {
    selfAttention = register_module("self_attn", std::make_shared<WhisperAttention>(c.dModel, c.encoderAttentionHeads));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.encoderFfnDim, true));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.encoderFfnDim, c.dModel, true));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperEncoderLayer::forward(const torch::Tensor& input) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    const torch::Tensor x = input + selfAttention->forward(a, a, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

WhisperDecoderLayer::WhisperDecoderLayer(const WhisperConfiguration& c) {
    selfAttention = register_module("self_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    encoderAttention =
        register_module("encoder_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads));
    encoderAttentionNorm = register_module("encoder_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.decoderFfnDim, true));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.decoderFfnDim, c.dModel, true));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperDecoderLayer::forward(const torch::Tensor& input, const torch::Tensor& audio) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    torch::Tensor x = input + selfAttention->forward(a, a, true);
    x = x + encoderAttention->forward(encoderAttentionNorm->forward(x), audio, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

}  // namespace QuillmarkCore
