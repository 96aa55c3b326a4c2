// Counting the FLOPs of a training example.
#include "TrainBench/TrainingFlops.hpp"

#include <cmath>

namespace TrainBench {
namespace {

// A product n × in → out with a frozen weight and a rank-r adapter beside it (r = 0: none).
// Forward: 2·n·in·out + 2·n·r·(in + out). Backward: the input gradient costs the forward again
// when the input needs one; an adapter adds its two weight gradients.
double projection(double n, double in, double out, bool inputGradient, double rank) {
    const double frozen = 2 * n * in * out;
    const double adapter = 2 * n * rank * (in + out);
    return frozen + adapter + (inputGradient ? frozen + adapter : 0) + 2 * adapter;
}

// Scores and weighted values of attention over heads that together are d wide: two products
// forward, four more backward.
double attention(double queries, double keys, double d, bool backward) {
    const double forward = 2 * 2 * queries * keys * d;
    return backward ? 3 * forward : forward;
}

double sourceLength(const TrainingShape& shape) { return std::ceil(static_cast<double>(shape.frames) / 2); }

double convolutionFlops(const TrainingShape& shape) {
    const auto& c = shape.configuration;
    const double d = static_cast<double>(c.dModel);
    return 2 * static_cast<double>(shape.frames) * d * static_cast<double>(c.numMelBins) * 3 +
           2 * sourceLength(shape) * d * d * 3;
}

}  // namespace

double encoderForwardFlops(const TrainingShape& shape) {
    const auto& c = shape.configuration;
    const double d = static_cast<double>(c.dModel);
    const double length = sourceLength(shape);
    const double layer = 4 * 2 * length * d * d + attention(length, length, d, false) +
                         2 * 2 * length * d * static_cast<double>(c.encoderFfnDim);
    return convolutionFlops(shape) + static_cast<double>(c.encoderLayers) * layer;
}

double trainingFlops(const TrainingShape& shape) {
    const auto& c = shape.configuration;
    const double d = static_cast<double>(c.dModel);
    const double rank = static_cast<double>(shape.rank);
    const double length = sourceLength(shape);
    const double tokens = static_cast<double>(shape.tokens);

    // The convolutions come before every adapter and get no backward pass. In each layer, the
    // first layer's query, key and value projections read an input that needs no gradient.
    double encoder = encoderForwardFlops(shape);
    if (!shape.decoderOnly) {
        const double ffn = static_cast<double>(c.encoderFfnDim);
        encoder = convolutionFlops(shape);
        for (std::int64_t i = 0; i < c.encoderLayers; ++i) {
            encoder += 3 * projection(length, d, d, i > 0, rank) + projection(length, d, d, true, rank);
            encoder += attention(length, length, d, true);
            encoder += projection(length, d, ffn, true, rank) + projection(length, ffn, d, true, rank);
        }
    }

    const double ffn = static_cast<double>(c.decoderFfnDim);
    double decoder = 0;
    for (std::int64_t i = 0; i < c.decoderLayers; ++i) {
        decoder += 3 * projection(tokens, d, d, i > 0, rank) + projection(tokens, d, d, true, rank);
        decoder += attention(tokens, tokens, d, true);
        decoder += 2 * projection(tokens, d, d, true, rank);                // cross-attention query, output
        decoder += 2 * projection(length, d, d, !shape.decoderOnly, rank);  // its keys and values of the audio
        decoder += attention(tokens, length, d, true);
        decoder += projection(tokens, d, ffn, true, rank) + projection(tokens, ffn, d, true, rank);
    }
    // The tied output projection: forward and the input gradient.
    const double logits = 2 * 2 * tokens * d * static_cast<double>(c.vocabSize);
    return encoder + decoder + logits;
}

}  // namespace TrainBench
