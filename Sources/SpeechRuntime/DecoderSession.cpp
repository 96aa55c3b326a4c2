// Cached incremental decoding over the text decoder's parameters.
#include "SpeechRuntime/DecoderSession.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

constexpr double layerNormEpsilon = 1e-5;

const torch::Tensor& parameter(const std::map<std::string, torch::Tensor>& parameters, const std::string& name) {
    const auto found = parameters.find(name);
    if (found == parameters.end()) {
        throw std::out_of_range("decoder parameter " + name + " is missing");
    }
    return found->second;
}

DecoderWeights::Attention attention(const std::map<std::string, torch::Tensor>& p, const std::string& prefix) {
    return {parameter(p, prefix + ".q_proj.weight"),  parameter(p, prefix + ".q_proj.bias"),
            parameter(p, prefix + ".k_proj.weight"),  parameter(p, prefix + ".v_proj.weight"),
            parameter(p, prefix + ".v_proj.bias"),    parameter(p, prefix + ".out_proj.weight"),
            parameter(p, prefix + ".out_proj.bias")};
}

// [n, d] → [heads, n, k]
torch::Tensor splitHeads(const torch::Tensor& x, std::int64_t heads) {
    return x.view({x.size(0), heads, -1}).transpose(0, 1);
}

// [heads, n, k] → [n, d]
torch::Tensor joinHeads(const torch::Tensor& x) { return x.transpose(0, 1).reshape({x.size(1), -1}); }

// x [n, in] × weightᵀ [in, out] + bias. One row, a greedy step's, goes to the matrix-vector product:
// the matrix product would first copy the whole weight into its packed layout, which costs more
// than the product itself when only one row multiplies it.
torch::Tensor project(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias = {}) {
    if (x.size(0) != 1) {
        return torch::linear(x, weight, bias);
    }
    const torch::Tensor row = x[0];
    return (bias.defined() ? torch::addmv(bias, weight, row) : torch::mv(weight, row)).unsqueeze(0);
}

torch::Tensor layerNorm(const torch::Tensor& x, const torch::Tensor& weight, const torch::Tensor& bias) {
    return torch::layer_norm(x, {x.size(-1)}, weight, bias, layerNormEpsilon);
}

}  // namespace

DecoderWeights DecoderWeights::from(const std::map<std::string, torch::Tensor>& p, std::int64_t layerCount,
                                    std::int64_t heads) {
    DecoderWeights w;
    w.tokens = parameter(p, "model.decoder.embed_tokens.weight");
    w.positions = parameter(p, "model.decoder.embed_positions.weight");
    w.normWeight = parameter(p, "model.decoder.layer_norm.weight");
    w.normBias = parameter(p, "model.decoder.layer_norm.bias");
    w.heads = heads;
    for (std::int64_t i = 0; i < layerCount; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        Layer layer;
        layer.self = attention(p, prefix + ".self_attn");
        layer.cross = attention(p, prefix + ".encoder_attn");
        layer.selfNormWeight = parameter(p, prefix + ".self_attn_layer_norm.weight");
        layer.selfNormBias = parameter(p, prefix + ".self_attn_layer_norm.bias");
        layer.crossNormWeight = parameter(p, prefix + ".encoder_attn_layer_norm.weight");
        layer.crossNormBias = parameter(p, prefix + ".encoder_attn_layer_norm.bias");
        layer.fc1Weight = parameter(p, prefix + ".fc1.weight");
        layer.fc1Bias = parameter(p, prefix + ".fc1.bias");
        layer.fc2Weight = parameter(p, prefix + ".fc2.weight");
        layer.fc2Bias = parameter(p, prefix + ".fc2.bias");
        layer.finalNormWeight = parameter(p, prefix + ".final_layer_norm.weight");
        layer.finalNormBias = parameter(p, prefix + ".final_layer_norm.bias");
        w.layers.push_back(std::move(layer));
    }
    return w;
}

DecoderSession::DecoderSession(const DecoderWeights& weights, const torch::Tensor& audio, std::int64_t capacity,
                               AlignmentHeads recorded)
    : weights_(weights),
      capacity_(std::min(capacity, weights.positions.size(0))),
      headWidth_(weights.tokens.size(1) / weights.heads),
      scale_(1.0 / std::sqrt(static_cast<double>(weights.tokens.size(1) / weights.heads))),
      recorded_(std::move(recorded)),
      recordings_(recorded_.size()) {
    const auto options = weights.tokens.options();
    for (const DecoderWeights::Layer& layer : weights.layers) {
        selfKeys_.push_back(torch::empty({weights.heads, capacity_, headWidth_}, options));
        selfValues_.push_back(torch::empty({weights.heads, capacity_, headWidth_}, options));
        crossKeys_.push_back(splitHeads(torch::linear(audio, layer.cross.keyWeight), weights.heads).contiguous());
        crossValues_.push_back(
            splitHeads(torch::linear(audio, layer.cross.valueWeight, layer.cross.valueBias), weights.heads)
                .contiguous());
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
    const torch::Tensor ids = torch::tensor(std::vector<std::int64_t>(tokens.begin(), tokens.end()), torch::kLong);
    torch::Tensor x = weights_.tokens.index_select(0, ids) + weights_.positions.narrow(0, length_, n);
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
        const torch::Tensor q = splitHeads(project(a, layer.self.queryWeight, layer.self.queryBias), weights_.heads);
        selfKeys_[l].narrow(1, length_, n).copy_(splitHeads(project(a, layer.self.keyWeight), weights_.heads));
        selfValues_[l].narrow(1, length_, n).copy_(
            splitHeads(project(a, layer.self.valueWeight, layer.self.valueBias), weights_.heads));
        torch::Tensor scores = torch::matmul(q, selfKeys_[l].narrow(1, 0, total).transpose(1, 2)) * scale_;
        if (mask.defined()) {
            scores.masked_fill_(mask, -std::numeric_limits<float>::infinity());
        }
        torch::Tensor o = torch::matmul(torch::softmax(scores, -1), selfValues_[l].narrow(1, 0, total));
        x = x + project(joinHeads(o), layer.self.outputWeight, layer.self.outputBias);
        // Cross-attention to the window's audio.
        a = layerNorm(x, layer.crossNormWeight, layer.crossNormBias);
        const torch::Tensor cq =
            splitHeads(project(a, layer.cross.queryWeight, layer.cross.queryBias), weights_.heads);
        const torch::Tensor probabilities =
            torch::softmax(torch::matmul(cq, crossKeys_[l].transpose(1, 2)) * scale_, -1);
        for (std::size_t r = 0; r < recorded_.size(); ++r) {
            if (recorded_[r].first == static_cast<std::int64_t>(l)) {
                recordings_[r].push_back(probabilities[recorded_[r].second].clone());
            }
        }
        o = torch::matmul(probabilities, crossValues_[l]);
        x = x + project(joinHeads(o), layer.cross.outputWeight, layer.cross.outputBias);
        // Feed-forward.
        a = layerNorm(x, layer.finalNormWeight, layer.finalNormBias);
        x = x + project(torch::gelu(project(a, layer.fc1Weight, layer.fc1Bias)), layer.fc2Weight, layer.fc2Bias);
    }
    length_ = total;
    if (lastOnly) {
        x = x.narrow(0, n - 1, 1);
    }
    // The token table is the output projection.
    return project(layerNorm(x, weights_.normWeight, weights_.normBias), weights_.tokens);
}

std::vector<torch::Tensor> DecoderSession::recordedAttention() const {
    std::vector<torch::Tensor> result;
    for (const auto& rows : recordings_) {
        result.push_back(rows.empty() ? torch::empty({0, 0}) : torch::cat(rows, 0));
    }
    return result;
}

}  // namespace SpeechRuntime
