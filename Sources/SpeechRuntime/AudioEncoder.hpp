// The audio encoder's forward pass over half-precision weights: two convolutions, the position
// table, the pre-norm transformer layers and the final norm, the same computation as the engine's
// encoder. Each layer's matrices are widened into the compute thread's reused buffer just before the
// layer multiplies by them, so the products run at the BLAS product's full speed while memory holds
// only the halves.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/HalfMatrix.hpp>
#include <SpeechRuntime/WeightTensors.hpp>

#include <torch/torch.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SpeechRuntime {

// The audio encoder's parameters, taken by their checkpoint names. Matrices are held as halves,
// biases and norms as 32-bit floats.
struct EncoderWeights {
    struct Layer {
        AttentionWeights self;
        HalfMatrix fc1, fc2;
        torch::Tensor fc1Bias, fc2Bias;
        torch::Tensor selfNormWeight, selfNormBias, finalNormWeight, finalNormBias;
    };
    HalfMatrix conv1, conv2;  // [d, mels, 3] and [d, d, 3]
    torch::Tensor conv1Bias, conv2Bias;
    HalfMatrix positions;  // [positions, d]
    std::vector<Layer> layers;
    torch::Tensor normWeight, normBias;
    std::int64_t heads = 1;

    // Takes the "model.encoder...." parameters out of `parameters`; a matrix given in 32-bit floats
    // is released as soon as it is held as halves. Throws std::out_of_range naming a missing one.
    static EncoderWeights from(Parameters parameters, std::int64_t layerCount,
                               std::int64_t heads);

    // Bytes of memory the weights hold.
    std::size_t bytes() const;
};

// features [frames, mels] → audio states [ceil(frames / 2), d]. Blocks; uses torch's threads and
// the calling thread's widening buffer. Throws std::invalid_argument when the frames need more than
// the position table's rows.
torch::Tensor encode(const EncoderWeights& weights, const torch::Tensor& features);

}  // namespace SpeechRuntime
