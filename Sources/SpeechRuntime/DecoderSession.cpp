// Cached incremental decoding over the text decoder's parameters.
#include "SpeechRuntime/DecoderSession.hpp"

#include "SpeechRuntime/LayerNorm.hpp"
#include "SpeechRuntime/SingleQueryAttention.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

// [n, d] → [heads, n, k]
torch::Tensor splitHeads(const torch::Tensor& x, std::int64_t heads) {
    return x.view({x.size(0), heads, -1}).transpose(0, 1);
}

// [heads, n, k] → [n, d]
torch::Tensor joinHeads(const torch::Tensor& x) { return x.transpose(0, 1).reshape({x.size(1), -1}); }

}  // namespace

DecoderWeights DecoderWeights::from(std::map<std::string, torch::Tensor> p, std::int64_t layerCount,
                                    std::int64_t heads) {
    DecoderWeights w;
    w.tokens = takeHalves(p, "model.decoder.embed_tokens.weight");
    w.positions = takeHalves(p, "model.decoder.embed_positions.weight");
    w.normWeight = take(p, "model.decoder.layer_norm.weight");
    w.normBias = take(p, "model.decoder.layer_norm.bias");
    w.heads = heads;
    for (std::int64_t i = 0; i < layerCount; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        Layer layer;
        layer.self = AttentionWeights::take(p, prefix + ".self_attn");
        layer.cross = AttentionWeights::take(p, prefix + ".encoder_attn");
        layer.selfNormWeight = take(p, prefix + ".self_attn_layer_norm.weight");
        layer.selfNormBias = take(p, prefix + ".self_attn_layer_norm.bias");
        layer.crossNormWeight = take(p, prefix + ".encoder_attn_layer_norm.weight");
        layer.crossNormBias = take(p, prefix + ".encoder_attn_layer_norm.bias");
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

std::size_t DecoderWeights::bytes() const {
    std::size_t total = tokens.bytes() + positions.bytes() + tensorBytes({normWeight, normBias});
    for (const Layer& l : layers) {
        total += l.self.bytes() + l.cross.bytes() + l.fc1.bytes() + l.fc2.bytes() +
                 tensorBytes({l.selfNormWeight, l.selfNormBias, l.crossNormWeight, l.crossNormBias, l.fc1Bias,
                              l.fc2Bias, l.finalNormWeight, l.finalNormBias});
    }
    return total;
}

DecoderSession::DecoderSession(const DecoderWeights& weights, const torch::Tensor& audio, std::int64_t capacity,
                               AlignmentHeads recorded)
    : weights_(weights),
      capacity_(std::min(capacity, weights.positions.rows())),
      headWidth_(weights.tokens.columns() / weights.heads),
      scale_(1.0 / std::sqrt(static_cast<double>(weights.tokens.columns() / weights.heads))),
      recorded_(std::move(recorded)),
      recordings_(recorded_.size()) {
    for (const DecoderWeights::Layer& layer : weights.layers) {
        selfKeys_.push_back(torch::empty({weights.heads, capacity_, headWidth_}));
        selfValues_.push_back(torch::empty({weights.heads, capacity_, headWidth_}));
        crossKeys_.push_back(splitHeads(layer.cross.key.multiply(audio), weights.heads).contiguous());
        crossValues_.push_back(
            splitHeads(layer.cross.value.multiply(audio, layer.cross.valueBias), weights.heads).contiguous());
    }
}

torch::Tensor DecoderSession::feed(std::span<const std::int64_t> tokens, bool lastOnly) {
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (n == 0) {
        throw std::invalid_argument("no tokens to feed");
    }
    if (length_ + n > capacity_) {
        throw std::length_error("the decoder's positions are used up");
    }
    torch::Tensor x = weights_.tokens.selectRows(tokens) + weights_.positions.rowRange(length_, n);
    const std::int64_t total = length_ + n;
    // Within the fed tokens, position i sees the cached ones and fed ones up to itself.
    torch::Tensor mask;
    if (n > 1) {
        mask = torch::ones({n, total}, torch::kBool).triu(length_ + 1);
    }
    for (std::size_t l = 0; l < weights_.layers.size(); ++l) {
        const DecoderWeights::Layer& layer = weights_.layers[l];
        // Self-attention with the cache.
        torch::Tensor a = layerNorm(x, layer.selfNormWeight, layer.selfNormBias);
        const torch::Tensor q = layer.self.query.multiply(a, layer.self.queryBias);
        selfKeys_[l].narrow(1, length_, n).copy_(splitHeads(layer.self.key.multiply(a), weights_.heads));
        selfValues_[l].narrow(1, length_, n).copy_(
            splitHeads(layer.self.value.multiply(a, layer.self.valueBias), weights_.heads));
        torch::Tensor o;
        if (n == 1) {
            o = attendSingleQuery(q, selfKeys_[l], selfValues_[l], total, scale_).output;
        } else {
            torch::Tensor scores =
                torch::matmul(splitHeads(q, weights_.heads), selfKeys_[l].narrow(1, 0, total).transpose(1, 2)) *
                scale_;
            scores.masked_fill_(mask, -std::numeric_limits<float>::infinity());
            o = joinHeads(torch::matmul(torch::softmax(scores, -1), selfValues_[l].narrow(1, 0, total)));
        }
        x = x + layer.self.output.multiply(o, layer.self.outputBias);
        // Cross-attention to the window's audio.
        a = layerNorm(x, layer.crossNormWeight, layer.crossNormBias);
        const torch::Tensor cq = layer.cross.query.multiply(a, layer.cross.queryBias);
        torch::Tensor probabilities;  // [heads, n, audio positions]
        if (n == 1) {
            SingleQueryAttention attended =
                attendSingleQuery(cq, crossKeys_[l], crossValues_[l], crossKeys_[l].size(1), scale_);
            o = attended.output;
            probabilities = attended.probabilities.unsqueeze(1);
        } else {
            probabilities =
                torch::softmax(torch::matmul(splitHeads(cq, weights_.heads), crossKeys_[l].transpose(1, 2)) * scale_, -1);
            o = joinHeads(torch::matmul(probabilities, crossValues_[l]));
        }
        for (std::size_t r = 0; r < recorded_.size(); ++r) {
            if (recorded_[r].first == static_cast<std::int64_t>(l)) {
                recordings_[r].push_back(probabilities[recorded_[r].second].clone());
            }
        }
        x = x + layer.cross.output.multiply(o, layer.cross.outputBias);
        // Feed-forward.
        a = layerNorm(x, layer.finalNormWeight, layer.finalNormBias);
        x = x + layer.fc2.multiply(torch::gelu(layer.fc1.multiply(a, layer.fc1Bias)), layer.fc2Bias);
    }
    length_ = total;
    if (lastOnly) {
        x = x.narrow(0, n - 1, 1);
    }
    // The token table is the output projection.
    return weights_.tokens.multiply(layerNorm(x, weights_.normWeight, weights_.normBias));
}

std::vector<torch::Tensor> DecoderSession::recordedAttention() const {
    std::vector<torch::Tensor> result;
    for (const auto& rows : recordings_) {
        result.push_back(rows.empty() ? torch::empty({0, 0}) : torch::cat(rows, 0));
    }
    return result;
}

}  // namespace SpeechRuntime
