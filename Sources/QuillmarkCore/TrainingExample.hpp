// What the training loop consumes: one example per manifest row (half-precision log-mel features,
// tokens, masked target positions), batches of examples padded to a fixed row length, and the
// masked cross-entropy loss of the model on a batch.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <span>
#include <vector>

namespace QuillmarkCore {

struct TrainingData;
class WhisperModel;

struct TrainingExample {
    torch::Tensor features;            // [3000, mel bins], 16-bit float, computed (no pending work)
    std::vector<std::int64_t> tokens;  // prompt, text, end token; at most the token limit long
    std::vector<std::int64_t> masked;  // target positions the loss ignores, ascending
};

// B examples padded to row length L. Position p of a row predicts the token at p + 1.
struct TrainingBatch {
    torch::Tensor features;  // [B, 3000, mel bins], 32-bit float
    torch::Tensor inputs;    // [B, L], 32-bit integer: the tokens from column 0, then the end token
    torch::Tensor targets;   // [B, L], 32-bit integer: the next token at positions 3 ... n − 2, else 0
    torch::Tensor weights;   // [B, L], 32-bit float: 1 for positions the loss counts, else 0
};

// Stacks and pads the examples. For example b with n tokens, positions 3 ... n − 2 (the last prompt
// token predicting the first text token, up to the end token) weigh 1, except its masked positions.
// Throws std::invalid_argument when there are no examples, an example has more than `length` tokens,
// or the features differ in shape.
TrainingBatch makeBatch(std::span<const TrainingExample> examples, const TrainingData& data, std::int64_t length);

// The mean cross-entropy over the weighted positions of the whole batch: Σ(ce · w) / max(Σw, 1),
// a 32-bit float scalar. logits [B, L, vocabulary] (any floating type; computed in 32-bit float).
// A batch without weighted positions gives 0 and zero gradients instead of 0 / 0.
torch::Tensor maskedLoss(const torch::Tensor& logits, const TrainingBatch& batch);

// The same on the model's forward pass over the batch's features and inputs.
torch::Tensor maskedLoss(WhisperModel& model, const TrainingBatch& batch);

}  // namespace QuillmarkCore
