// The encoder's layers over half-precision weights, in the engine's order of operations.
#include "SpeechRuntime/AudioEncoder.hpp"

#include "SpeechRuntime/LayerNorm.hpp"

#include <QuillmarkCore/WhisperGelu.hpp>
#include <QuillmarkCore/WhisperHeadAttention.hpp>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

// x [1, L, d] → [1, L, d], a pre-norm residual block: self-attention, then fc2(GELU(fc1(·))).
torch::Tensor encoderLayer(const EncoderWeights::Layer& layer, std::int64_t heads, const torch::Tensor& input) {
    const torch::Tensor a = layerNorm(input, layer.selfNormWeight, layer.selfNormBias);
    // The scale is 1/sqrt(head width), with d divided by heads in integers first: d = 512 and 8
    // heads give 64, so 0.125. It is applied to the query, so the attention scores come out
    // already scaled.
    const float scale = std::pow(static_cast<float>(a.size(2) / heads), -0.5f);
    const torch::Tensor q = layer.self.query.multiply(a, layer.self.queryBias) * scale;
    // Unlike the query and value projections, the key projection is taken with no bias.
    const torch::Tensor k = layer.self.key.multiply(a);
    const torch::Tensor v = layer.self.value.multiply(a, layer.self.valueBias);
    const torch::Tensor attended = QuillmarkCore::multiHeadAttention(q, k, v, heads, false);
    // Residual add: the attention output goes back onto the un-normalised input, not onto `a`.
    const torch::Tensor x = input + layer.self.output.multiply(attended, layer.self.outputBias);
    // The feed-forward reads the final norm of the post-attention stream `x`, and uses the exact
    // GELU, which is also used after both convolutions.
    const torch::Tensor hidden =
        QuillmarkCore::exactGelu(layer.fc1.multiply(layerNorm(x, layer.finalNormWeight, layer.finalNormBias), layer.fc1Bias));
    // Second residual add, so each layer keeps the [1, L, d] shape the next layer expects.
    return x + layer.fc2.multiply(hidden, layer.fc2Bias);
}

}  // namespace

// Parameters are taken in a fixed order: the convolutions, the positions, the final norm, then
// each layer. The first missing name throws std::out_of_range, so no partly filled weights are
// returned.
EncoderWeights EncoderWeights::from(Parameters p, std::int64_t layerCount,
                                    std::int64_t heads) {
    EncoderWeights w;
    w.conv1 = takeHalves(p, "model.encoder.conv1.weight");
    w.conv1Bias = take(p, "model.encoder.conv1.bias");
    w.conv2 = takeHalves(p, "model.encoder.conv2.weight");
    w.conv2Bias = take(p, "model.encoder.conv2.bias");
    w.positions = takeHalves(p, "model.encoder.embed_positions.weight");
    w.normWeight = take(p, "model.encoder.layer_norm.weight");
    w.normBias = take(p, "model.encoder.layer_norm.bias");
    w.heads = heads;
    // Layers are looked up as "model.encoder.layers.0" up to layerCount - 1. A count larger than
    // the checkpoint holds throws when a name is missing.
    for (std::int64_t i = 0; i < layerCount; ++i) {
        const std::string prefix = "model.encoder.layers." + std::to_string(i);
        Layer layer;
        layer.self = AttentionWeights::take(p, prefix + ".self_attn");
        layer.selfNormWeight = take(p, prefix + ".self_attn_layer_norm.weight");
        layer.selfNormBias = take(p, prefix + ".self_attn_layer_norm.bias");
        layer.fc1 = takeHalves(p, prefix + ".fc1.weight");
        layer.fc1Bias = take(p, prefix + ".fc1.bias");
        layer.fc2 = takeHalves(p, prefix + ".fc2.weight");
        layer.fc2Bias = take(p, prefix + ".fc2.bias");
        layer.finalNormWeight = take(p, prefix + ".final_layer_norm.weight");
        layer.finalNormBias = take(p, prefix + ".final_layer_norm.bias");
        w.layers.push_back(std::move(layer));
    }
    return w;
}

std::size_t EncoderWeights::bytes() const {
    // The half-precision matrices report their own size, and the 32-bit biases and norms are
    // summed by tensorBytes.
    std::size_t total = conv1.bytes() + conv2.bytes() + positions.bytes() +
                        tensorBytes({conv1Bias, conv2Bias, normWeight, normBias});
    for (const Layer& l : layers) {
        total += l.self.bytes() + l.fc1.bytes() + l.fc2.bytes() +
                 tensorBytes({l.fc1Bias, l.fc2Bias, l.selfNormWeight, l.selfNormBias, l.finalNormWeight, l.finalNormBias});
    }
    return total;
}

torch::Tensor encode(const EncoderWeights& weights, const torch::Tensor& features) {
    // Channels first for the convolutions: [1, mels, frames].
    const torch::Tensor input = features.to(torch::kFloat).unsqueeze(0).transpose(1, 2);
    // conv1 has stride 1 and padding 1, so the frame count is kept. conv2 has stride 2 and padding
    // 1, which gives ceil(frames / 2): 3000 frames give 1500, and 3001 give 1501.
    torch::Tensor x = QuillmarkCore::exactGelu(torch::conv1d(input, weights.conv1.widened(), weights.conv1Bias, 1, 1));
    x = QuillmarkCore::exactGelu(torch::conv1d(x, weights.conv2.widened(), weights.conv2Bias, 2, 1)).transpose(1, 2);
    const std::int64_t length = x.size(1);
    // The check runs after the convolutions, on the halved length. That is why the message states
    // the limit in feature frames, as twice the position rows.
    if (length > weights.positions.rows()) {
        throw std::invalid_argument(fmt::format("The features have {} frames; the encoder takes at most {}.",
                                                features.size(0), 2 * weights.positions.rows()));
    }
    // Only the first `length` position rows are added, so shorter inputs use a prefix of the
    // table.
    x = x + weights.positions.rowRange(0, length);
    for (const EncoderWeights::Layer& layer : weights.layers) {
        x = encoderLayer(layer, weights.heads, x);
    }
    // [0] drops the batch dimension, returning [length, d].
    return layerNorm(x, weights.normWeight, weights.normBias)[0];
}

}  // namespace SpeechRuntime
