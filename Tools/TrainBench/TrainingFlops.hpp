// The useful floating-point operations of one training example, counted from the model's shape:
// 2 per multiply-add of the matrix products, the backward pass counting only what autograd has to
// compute (input gradients down to the first adapter and the adapters' own gradients; frozen weights
// get none), and nothing for recomputed activations.
#pragma once

#include <cstdint>

#include "QuillmarkCore/WhisperConfiguration.hpp"

namespace TrainBench {

struct TrainingShape {
    QuillmarkCore::WhisperConfiguration configuration;
    std::int64_t frames = 3000;  // log-mel frames of an example
    std::int64_t tokens = 256;   // batch row length
    std::int64_t rank = 32;      // adapter rank
    bool decoderOnly = false;    // encoder frozen: forward only, no adapters
};

// FLOPs of one example's forward and backward pass.
double trainingFlops(const TrainingShape& shape);

// FLOPs of one plain forward pass of the encoder on the example (the inference work).
double encoderForwardFlops(const TrainingShape& shape);

}  // namespace TrainBench
