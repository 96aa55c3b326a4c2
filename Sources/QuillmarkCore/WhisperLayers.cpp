// Attention and the encoder and decoder layers of the Whisper model.
#include "QuillmarkCore/WhisperModel.hpp"

#include "QuillmarkCore/WhisperGelu.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace QuillmarkCore {
namespace {

torch::nn::LayerNorm layerNorm(std::int64_t width) {
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({width}).eps(1e-5));
}

// [B, rows, D] → the B × heads matrices [rows, headWidth], batch-major. Attention runs as 2-D products
// per head: libtorch's batched 4-D products run several times slower on the CPU, forward and backward,
// and one head's scores [rows, rows] stay in the cache between the product, the softmax and the next
// product. split and unbind are views whose backward passes assemble the gradient in one piece.
std::vector<torch::Tensor> splitHeads(const torch::Tensor& t, std::int64_t headWidth) {
    std::vector<torch::Tensor> perHead;
    for (const torch::Tensor& item : t.unbind(0)) {
        for (torch::Tensor& head : item.split(headWidth, 1)) {
            perHead.push_back(std::move(head));
        }
    }
    return perHead;
}

// The inverse of splitHeads: B × heads matrices [rows, headWidth] → [B, rows, D].
torch::Tensor joinHeads(const std::vector<torch::Tensor>& perHead, std::int64_t batch) {
    const auto heads = static_cast<std::int64_t>(perHead.size()) / batch;
    std::vector<torch::Tensor> items;
    for (std::int64_t b = 0; b < batch; ++b) {
        items.push_back(torch::cat(c10::ArrayRef<torch::Tensor>(perHead).slice(b * heads, heads), 1));
    }
    return torch::stack(items);
}

}  // namespace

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
    const std::int64_t length = x.size(1);
    const std::int64_t sourceLength = source.size(1);
    const std::int64_t headWidth = x.size(2) / heads;
    const float scale = std::pow(static_cast<float>(headWidth), -0.5f);

    const auto q = splitHeads(queryProjection->forward(x) * scale, headWidth);
    const auto k = splitHeads(keyProjection->forward(source), headWidth);
    const auto v = splitHeads(valueProjection->forward(source), headWidth);
    torch::Tensor later;
    if (causal) {
        later = torch::ones({length, sourceLength}, torch::TensorOptions().dtype(torch::kBool).device(x.device()))
                    .triu(1);
    }
    std::vector<torch::Tensor> outputs;
    outputs.reserve(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        torch::Tensor scores = torch::mm(q[i], k[i].t());  // [L, S]
        if (causal) {
            scores = scores.masked_fill(later, -std::numeric_limits<float>::infinity());
        }
        const torch::Tensor weights = torch::softmax(scores, -1, torch::kFloat).to(v[i].scalar_type());
        outputs.push_back(torch::mm(weights, v[i]));
    }
    return outputProjection->forward(joinHeads(outputs, x.size(0)));
}

WhisperEncoderLayer::WhisperEncoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.encoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.encoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.encoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperEncoderLayer::forward(const torch::Tensor& input) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    const torch::Tensor x = input + selfAttention->forward(a, a, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

WhisperDecoderLayer::WhisperDecoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    encoderAttention = register_module(
        "encoder_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    encoderAttentionNorm = register_module("encoder_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.decoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.decoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperDecoderLayer::forward(const torch::Tensor& input, const torch::Tensor& audio) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    torch::Tensor x = input + selfAttention->forward(a, a, true);
    x = x + encoderAttention->forward(encoderAttentionNorm->forward(x), audio, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

}  // namespace QuillmarkCore
