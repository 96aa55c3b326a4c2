// The training loop: AdamW on the model's trainable parameters (the LoRA adapters) over seeded
// batches of training examples, with a linear warm-up and cosine decay of the learning rate,
// gradient accumulation over several batches per optimiser step and clipping of the global
// gradient norm. It reports every step, logs progress lines and can be stopped between batches.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuillmarkCore/TrainingData.hpp"
#include "QuillmarkCore/TrainingExample.hpp"

namespace QuillmarkCore {

class WhisperModel;

struct TrainingOptions {
    double epochs = 2.0;                   // passes over the examples when maxSteps is absent
    std::int64_t batch = 4;                // examples per batch (≥ 1)
    std::int64_t accumulate = 4;           // batches per optimiser step (≥ 1)
    float learningRate = 0.0001F;          // peak learning rate
    float weightDecay = 0.01F;             // AdamW's decoupled weight decay
    float maxGradientNorm = 1.0F;          // clipping threshold of the mean gradient's global norm
    std::optional<std::int64_t> maxSteps;  // when present, the exact number of optimiser steps (≥ 0)
    std::int64_t maxTokens = 256;          // row length of every batch
    std::uint64_t seed = 0;                // start of the example-order generator
    // Bytes that a batch's intermediate results may take on top of what the process holds when the
    // training starts; absent: trainingMemoryBudget of the system's available memory then.
    std::optional<std::uint64_t> memoryBudget;
    // Called after every optimiser step with (step 1 … total, total, mean loss of the step's batches).
    std::function<void(std::int64_t step, std::int64_t total, float loss)> onStep;
    // Polled before every batch, so also before every step; true stops the loop.
    std::function<bool()> shouldStop;
};

// Trains the parameters of `model` that require a gradient, in place, for
// LearningRateSchedule::totalSteps optimiser steps. Each step sums the gradients of `accumulate`
// batches (ExampleQueue order from options.seed, padded to options.maxTokens by makeBatch, loss
// maskedLoss), scales their mean to a global norm of at most maxGradientNorm, and lets AdamW
// (betas 0.9 and 0.999, epsilon 1e-8, bias correction) apply it at the schedule's rate.
//
// Logs "step %d/%d loss %.4f lr %.2e %.1f s/step, eta %.0f min" after steps 1, 2, 3, every tenth
// step and the last, the loss being the mean over the batches since the previous line.
//
// When encoder parameters require a gradient, the training first plans from memoryBudget how many of
// the encoder's layers are recomputed in the backward pass (planEncoderMemory for the longest
// example, sets the model's TrainingMemory::recomputedEncoderLayers; its generators stay) and logs the
// plan's description once. The weights after training are the same for every plan up to float
// rounding.
//
// When no encoder parameter requires a gradient, the encoder runs without autograd and each
// example's encoder output is computed once and kept (while the kept outputs stay under a few GB)
// instead of once per batch; the results are the same.
//
// The model is in training mode during the call and out of it afterwards, also after a failure.
// Blocks for the whole training. Throws Platform::CancellationError when shouldStop returns true
// (steps already taken stay applied), and std::invalid_argument when batch or accumulate is below 1
// or there are steps to take but no examples.
void train(WhisperModel& model, const std::vector<TrainingExample>& examples, const TrainingData& data,
           const TrainingOptions& options, const std::function<void(const std::string&)>& log);

}  // namespace QuillmarkCore
