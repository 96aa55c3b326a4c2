// Incremental decoding with the text decoder: the keys and values of self-attention are cached
// per layer as tokens are fed, and the keys and values of cross-attention are computed once per
// audio window. Each call feeds the next tokens at the next positions and returns their logits,
// so a greedy step costs one pass over the decoder's half-precision weights for one token. The cross-attention
// of chosen heads can be recorded for word timings.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/HalfMatrix.hpp>
#include <SpeechRuntime/WeightTensors.hpp>

#include <torch/torch.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace SpeechRuntime {

// The text decoder's parameters, taken by their checkpoint names. Matrices are held as halves,
// biases and norms as 32-bit floats.
struct DecoderWeights {
    struct Layer {
        AttentionWeights self, cross;
        torch::Tensor selfNormWeight, selfNormBias, crossNormWeight, crossNormBias;
        HalfMatrix fc1, fc2;
        torch::Tensor fc1Bias, fc2Bias, finalNormWeight, finalNormBias;
    };
    HalfMatrix tokens;     // [vocabulary, d], also the output projection
    HalfMatrix positions;  // [positions, d]
    torch::Tensor normWeight, normBias;
    std::vector<Layer> layers;
    std::int64_t heads = 1;

    // Takes the "model.decoder...." parameters out of `parameters`; a matrix given in 32-bit floats
    // is released as soon as it is held as halves. Throws std::out_of_range naming a missing one.
    static DecoderWeights from(Parameters parameters, std::int64_t layerCount,
                               std::int64_t heads);

    // Bytes of memory the weights hold.
    std::size_t bytes() const;
};

// (layer, head) pairs whose cross-attention gives word timings.
using AlignmentHeads = std::vector<std::pair<std::int64_t, std::int64_t>>;

class DecoderSession {
public:
    // `audio` [positions, d]: the encoder's output for one window. At most `capacity` tokens can
    // be fed in all. Cross-attention of `recorded` heads is kept for every fed position.
    DecoderSession(const DecoderWeights& weights, const torch::Tensor& audio, std::int64_t capacity,
                   AlignmentHeads recorded);

    // Feeds the tokens at the next positions; returns the logits [tokens, vocabulary] of the fed
    // positions (`lastOnly`: of the last one, [1, vocabulary]). Throws std::length_error past
    // the capacity.
    torch::Tensor feed(std::span<const std::int64_t> tokens, bool lastOnly);

    std::int64_t length() const { return length_; }

    // Recorded cross-attention: one [fed positions, audio positions] matrix per recorded head.
    std::vector<torch::Tensor> recordedAttention() const;

private:
    // A greedy step: one position through every layer on buffers of the session, the products
    // of each layer that share an input in one loop of the step threads.
    torch::Tensor feedOne(std::int64_t token);

    const DecoderWeights& weights_;
    std::int64_t capacity_;
    std::int64_t length_ = 0;
    std::int64_t headWidth_;
    double scale_;
    std::vector<torch::Tensor> selfKeys_, selfValues_;    // per layer [heads, capacity, k]
    std::vector<torch::Tensor> crossKeys_, crossValues_;  // per layer [heads, audio positions, k]
    AlignmentHeads recorded_;
    std::vector<std::vector<torch::Tensor>> recordings_;  // per recorded head, rows of [n, audio positions]
    // The greedy step's rows: the residual stream, its normalisation, the projections, the attended
    // values, the feed-forward's hidden row and attention probabilities.
    std::vector<float> stream_, normed_, query_, key_, value_, attended_, hidden_, probabilities_;
};

}  // namespace SpeechRuntime
