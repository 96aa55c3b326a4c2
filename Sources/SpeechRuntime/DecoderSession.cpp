// Cached incremental decoding over the text decoder's parameters.
#include "SpeechRuntime/DecoderSession.hpp"

#include "SpeechRuntime/LayerNorm.hpp"
#include "SpeechRuntime/SingleQueryAttention.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

// [n, d] → [heads, n, k]
torch::Tensor splitHeads(const torch::Tensor& x, std::int64_t heads) {
    // view needs the row to split evenly: with d = 512 and 8 heads, [n, 512] becomes [n, 8, 64],
    // then [8, n, 64] after the transpose. The result is a non-contiguous view.
    return x.view({x.size(0), heads, -1}).transpose(0, 1);
}

// [heads, n, k] → [n, d]
torch::Tensor joinHeads(const torch::Tensor& x) { return x.transpose(0, 1).reshape({x.size(1), -1}); }

// A vector of the weights (contiguous 32-bit floats, as the decoder's weights are taken).
std::span<const float> floats(const torch::Tensor& vector) {
    // The span points straight into the tensor's storage, so the tensor must be contiguous float32
    // and must outlive the span.
    return {vector.data_ptr<float>(), static_cast<std::size_t>(vector.numel())};
}

// The products are passed together in one call, so products that share an input run in one loop
// rather than one call each.
void multiply(std::initializer_list<HalfMatrixVector::Product> products) {
    HalfMatrixVector::multiply(std::span(products.begin(), products.size()));
}

}  // namespace

// Unlike the encoder, biases and norms are taken with takeFloats. A missing name throws
// std::out_of_range before any weights are returned.
DecoderWeights DecoderWeights::from(Parameters p, std::int64_t layerCount,
                                    std::int64_t heads) {
    DecoderWeights w;
    w.tokens = takeHalves(p, "model.decoder.embed_tokens.weight");
    w.positions = takeHalves(p, "model.decoder.embed_positions.weight");
    w.normWeight = takeFloats(p, "model.decoder.layer_norm.weight");
    w.normBias = takeFloats(p, "model.decoder.layer_norm.bias");
    w.heads = heads;
    for (std::int64_t i = 0; i < layerCount; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        Layer layer;
        layer.self = AttentionWeights::take(p, prefix + ".self_attn");
        layer.cross = AttentionWeights::take(p, prefix + ".encoder_attn");
        layer.selfNormWeight = takeFloats(p, prefix + ".self_attn_layer_norm.weight");
        layer.selfNormBias = takeFloats(p, prefix + ".self_attn_layer_norm.bias");
        layer.crossNormWeight = takeFloats(p, prefix + ".encoder_attn_layer_norm.weight");
        layer.crossNormBias = takeFloats(p, prefix + ".encoder_attn_layer_norm.bias");
        layer.fc1 = takeHalves(p, prefix + ".fc1.weight");
        layer.fc1Bias = takeFloats(p, prefix + ".fc1.bias");
        layer.fc2 = takeHalves(p, prefix + ".fc2.weight");
        layer.fc2Bias = takeFloats(p, prefix + ".fc2.bias");
        layer.finalNormWeight = takeFloats(p, prefix + ".final_layer_norm.weight");
        layer.finalNormBias = takeFloats(p, prefix + ".final_layer_norm.bias");
        w.layers.push_back(std::move(layer));
    }
    return w;
}

// The token table is counted once, even though it also serves as the output projection.
std::size_t DecoderWeights::bytes() const {
    std::size_t total = tokens.bytes() + positions.bytes() + tensorBytes({normWeight, normBias});
    for (const Layer& l : layers) {
        total += l.self.bytes() + l.cross.bytes() + l.fc1.bytes() + l.fc2.bytes() +
                 tensorBytes({l.selfNormWeight, l.selfNormBias, l.crossNormWeight, l.crossNormBias, l.fc1Bias,
                              l.fc2Bias, l.finalNormWeight, l.finalNormBias});
    }
    return total;
}

// Capacity is clipped to the position table's rows, so feed's capacity check also keeps rowRange
// inside the table. scale_ is 1/sqrt(d / heads).
DecoderSession::DecoderSession(const DecoderWeights& weights, const torch::Tensor& audio, std::int64_t capacity,
                               AlignmentHeads recorded)
    : weights_(weights),
      capacity_(std::min(capacity, weights.positions.rows())),
      headWidth_(weights.tokens.columns() / weights.heads),
      scale_(1.0 / std::sqrt(static_cast<double>(weights.tokens.columns() / weights.heads))),
      recorded_(std::move(recorded)),
      recordings_(recorded_.size()) {
    const auto d = static_cast<std::size_t>(weights.tokens.columns());
    for (std::vector<float>* row : {&stream_, &normed_, &query_, &key_, &value_, &attended_}) {
        row->resize(d);
    }
    // The hidden row is sized from the first layer's fc1 rows, which assumes every layer has the
    // same width. With no layers it is 0.
    hidden_.resize(weights.layers.empty() ? 0 : static_cast<std::size_t>(weights.layers.front().fc1.rows()));
    // One buffer serves both self-attention (up to capacity_ positions per head) and
    // cross-attention (audio positions per head), so it takes the larger of the two. For example,
    // 8 heads, capacity 448 and 1500 audio positions give 12000 floats.
    probabilities_.resize(static_cast<std::size_t>(weights.heads * std::max(capacity_, audio.size(0))));
    for (const DecoderWeights::Layer& layer : weights.layers) {
        // The caches are left uninitialised. Only positions below length_, plus the ones just
        // written, are ever read.
        selfKeys_.push_back(torch::empty({weights.heads, capacity_, headWidth_}));
        selfValues_.push_back(torch::empty({weights.heads, capacity_, headWidth_}));
        // Cross keys and values depend only on the audio, so they are projected once here for
        // every later feed. The key again has no bias.
        crossKeys_.push_back(splitHeads(layer.cross.key.multiply(audio), weights.heads).contiguous());
        crossValues_.push_back(
            splitHeads(layer.cross.value.multiply(audio, layer.cross.valueBias), weights.heads).contiguous());
    }
}

torch::Tensor DecoderSession::feed(std::span<const std::int64_t> tokens, bool lastOnly) {
    const auto n = static_cast<std::int64_t>(tokens.size());
    // Both checks throw before any cache or length_ changes, so a refused call leaves the session
    // as it was.
    if (n == 0) {
        throw std::invalid_argument("no tokens to feed");
    }
    if (length_ + n > capacity_) {
        throw std::length_error("the decoder's positions are used up");
    }
    // A single token takes the buffer-based path. It returns [1, vocabulary] either way, so
    // lastOnly makes no difference there.
    if (n == 1) {
        return feedOne(tokens.front());
    }
    // Rows are token embeddings plus the positions from length_ onward, so a call continues where
    // the previous one stopped.
    torch::Tensor x = weights_.tokens.selectRows(tokens) + weights_.positions.rowRange(length_, n);
    const std::int64_t total = length_ + n;
    // Within the fed tokens, position i sees the cached ones and fed ones up to itself.
    const torch::Tensor mask = torch::ones({n, total}, torch::kBool).triu(length_ + 1);
    for (std::size_t l = 0; l < weights_.layers.size(); ++l) {
        const DecoderWeights::Layer& layer = weights_.layers[l];
        // Self-attention with the cache.
        torch::Tensor a = layerNorm(x, layer.selfNormWeight, layer.selfNormBias);
        const torch::Tensor q = layer.self.query.multiply(a, layer.self.queryBias);
        // The new keys and values are written into the cache before scoring, so the scores cover
        // both cached and newly fed positions in one matmul.
        selfKeys_[l].narrow(1, length_, n).copy_(splitHeads(layer.self.key.multiply(a), weights_.heads));
        selfValues_[l].narrow(1, length_, n).copy_(
            splitHeads(layer.self.value.multiply(a, layer.self.valueBias), weights_.heads));
        torch::Tensor scores =
            torch::matmul(splitHeads(q, weights_.heads), selfKeys_[l].narrow(1, 0, total).transpose(1, 2)) * scale_;
        // A score of -infinity gets zero weight after the softmax, hiding later tokens from
        // earlier ones.
        scores.masked_fill_(mask, -std::numeric_limits<float>::infinity());
        torch::Tensor o = joinHeads(torch::matmul(torch::softmax(scores, -1), selfValues_[l].narrow(1, 0, total)));
        x = x + layer.self.output.multiply(o, layer.self.outputBias);
        // Cross-attention to the window's audio.
        a = layerNorm(x, layer.crossNormWeight, layer.crossNormBias);
        const torch::Tensor cq = layer.cross.query.multiply(a, layer.cross.queryBias);
        // [heads, n, audio positions]
        const torch::Tensor probabilities =
            torch::softmax(torch::matmul(splitHeads(cq, weights_.heads), crossKeys_[l].transpose(1, 2)) * scale_, -1);
        o = joinHeads(torch::matmul(probabilities, crossValues_[l]));
        // Each recorded head of this layer gets its [n, audio positions] rows cloned, so later
        // calls cannot change them.
        for (std::size_t r = 0; r < recorded_.size(); ++r) {
            if (recorded_[r].first == static_cast<std::int64_t>(l)) {
                recordings_[r].push_back(probabilities[recorded_[r].second].clone());
            }
        }
        x = x + layer.cross.output.multiply(o, layer.cross.outputBias);
        // Feed-forward.
        a = layerNorm(x, layer.finalNormWeight, layer.finalNormBias);
        // torch::gelu without an approximation argument is the exact form, matching Finish::gelu
        // in feedOne.
        x = x + layer.fc2.multiply(torch::gelu(layer.fc1.multiply(a, layer.fc1Bias)), layer.fc2Bias);
    }
    // length_ advances only after every layer has run. If a layer throws, the written cache rows
    // stay beyond length_ and are overwritten by the next feed.
    length_ = total;
    // Narrowing before the final norm means the vocabulary-sized product is computed for one row
    // only.
    if (lastOnly) {
        x = x.narrow(0, n - 1, 1);
    }
    // The token table is the output projection.
    return weights_.tokens.multiply(layerNorm(x, weights_.normWeight, weights_.normBias));
}

torch::Tensor DecoderSession::feedOne(std::int64_t token) {
    using HalfMatrixVector::Finish;
    const std::int64_t position = length_;
    // Audio positions are read from the first layer's cross keys, and are 0 when there are no
    // layers.
    const std::int64_t audioPositions = crossKeys_.empty() ? 0 : crossKeys_.front().size(1);
    const auto scale = static_cast<float>(scale_);
    {
        const torch::Tensor embedded =
            weights_.tokens.selectRows(std::span(&token, 1)) + weights_.positions.rowRange(position, 1);
        // The embedded row is copied into stream_, which then carries the residual stream through
        // every layer in place.
        std::copy_n(embedded.data_ptr<float>(), stream_.size(), stream_.begin());
    }
    for (std::size_t l = 0; l < weights_.layers.size(); ++l) {
        const DecoderWeights::Layer& layer = weights_.layers[l];
        // Self-attention with the cache, this position's keys and values added to it.
        layerNorm(stream_, floats(layer.selfNormWeight), floats(layer.selfNormBias), normed_);
        // All three projections read normed_, so they go in one multiply call. The key takes an
        // empty bias, as in feed.
        multiply({layer.self.query.product(normed_, floats(layer.self.queryBias), query_),
                  layer.self.key.product(normed_, {}, key_),
                  layer.self.value.product(normed_, floats(layer.self.valueBias), value_)});
        float* keys = selfKeys_[l].data_ptr<float>();
        float* values = selfValues_[l].data_ptr<float>();
        for (std::int64_t h = 0; h < weights_.heads; ++h) {
            // This is the offset into a contiguous [heads, capacity, k] tensor. For h = 2,
            // capacity 448, position 5 and k = 64 it is (2·448 + 5)·64 = 57664.
            const std::int64_t cached = (h * capacity_ + position) * headWidth_;
            std::copy_n(key_.begin() + h * headWidth_, headWidth_, keys + cached);
            std::copy_n(value_.begin() + h * headWidth_, headWidth_, values + cached);
        }
        // The query attends over position + 1 cached entries, this one included. No mask is needed
        // because later positions are not yet written.
        attendSingleQuery(query_, {keys, values, weights_.heads, capacity_, headWidth_}, position + 1, scale,
                          probabilities_, attended_);
        // The output projection is accumulated into stream_, in place of feed's residual add.
        multiply({layer.self.output.product(attended_, floats(layer.self.outputBias), stream_, Finish::accumulate)});
        // Cross-attention to the window's audio.
        layerNorm(stream_, floats(layer.crossNormWeight), floats(layer.crossNormBias), normed_);
        multiply({layer.cross.query.product(normed_, floats(layer.cross.queryBias), query_)});
        attendSingleQuery(query_,
                          {crossKeys_[l].data_ptr<float>(), crossValues_[l].data_ptr<float>(), weights_.heads,
                           audioPositions, headWidth_},
                          audioPositions, scale, probabilities_, attended_);
        for (std::size_t r = 0; r < recorded_.size(); ++r) {
            if (recorded_[r].first == static_cast<std::int64_t>(l)) {
                // After cross-attention, probabilities_ holds each head's audioPositions weights
                // back to back. The recorded head's row is cloned because the buffer is reused by
                // the next layer and step.
                recordings_[r].push_back(
                    torch::from_blob(probabilities_.data() + recorded_[r].second * audioPositions, {1, audioPositions})
                        .clone());
            }
        }
        multiply({layer.cross.output.product(attended_, floats(layer.cross.outputBias), stream_, Finish::accumulate)});
        // Feed-forward.
        layerNorm(stream_, floats(layer.finalNormWeight), floats(layer.finalNormBias), normed_);
        // fc1 writes through GELU into hidden_, and fc2 then accumulates back into stream_.
        multiply({layer.fc1.product(normed_, floats(layer.fc1Bias), hidden_, Finish::gelu)});
        multiply({layer.fc2.product(hidden_, floats(layer.fc2Bias), stream_, Finish::accumulate)});
    }
    length_ = position + 1;
    // The final norm writes into a [1, d] tensor, so the token table's product returns [1,
    // vocabulary] logits.
    torch::Tensor normed = torch::empty({1, static_cast<std::int64_t>(stream_.size())});
    layerNorm(stream_, floats(weights_.normWeight), floats(weights_.normBias),
              std::span(normed.data_ptr<float>(), stream_.size()));
    // The token table is the output projection.
    return weights_.tokens.multiply(normed);
}

std::vector<torch::Tensor> DecoderSession::recordedAttention() const {
    std::vector<torch::Tensor> result;
    // Each feed appends rows for its fed positions, so concatenating along dimension 0 gives one
    // row per fed position. A head never recorded gives an empty [0, 0] tensor.
    for (const auto& rows : recordings_) {
        result.push_back(rows.empty() ? torch::empty({0, 0}) : torch::cat(rows, 0));
    }
    return result;
}

}  // namespace SpeechRuntime
