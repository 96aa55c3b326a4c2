/*
 * Turns training examples into padded batches and computes the loss on them. makeBatch fills three
 * [B, L] tensors (inputs, targets, weights) row by row and stacks the features. maskedLoss reads
 * targets and weights from that batch, so its logits must come from a forward pass over the same
 * batch's inputs. The model overload runs that forward pass first.
 */
#include "QuillmarkCore/TrainingData.hpp"
#include "QuillmarkCore/TrainingExample.hpp"
#include "QuillmarkCore/WhisperModel.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace QuillmarkCore {
namespace {

// The prompt's last position: the first position whose target (the first text token) counts.
constexpr std::int64_t firstTargetPosition = 3;

}  // namespace

TrainingBatch makeBatch(std::span<const TrainingExample> examples, const TrainingData& data, std::int64_t length) {
    if (examples.empty()) {
        throw std::invalid_argument("A training batch needs at least one example.");
    }
    const auto batch = static_cast<std::int64_t>(examples.size());
    // Every cell starts as the end token, so columns past an example's tokens are padded with it.
    torch::Tensor inputs = torch::full({batch, length}, data.end, torch::kInt);
    torch::Tensor targets = torch::zeros({batch, length}, torch::kInt);
    torch::Tensor weights = torch::zeros({batch, length}, torch::kFloat);
    auto input = inputs.accessor<std::int32_t, 2>();
    auto target = targets.accessor<std::int32_t, 2>();
    auto weight = weights.accessor<float, 2>();

    std::vector<torch::Tensor> features;
    for (std::int64_t b = 0; b < batch; ++b) {
        const TrainingExample& example = examples[static_cast<std::size_t>(b)];
        const auto& tokens = example.tokens;
        const auto count = static_cast<std::int64_t>(tokens.size());
        if (count > length) {
            throw std::invalid_argument(
                fmt::format("A training example has {} tokens; the batch rows hold {}.", count, length));
        }
        for (std::int64_t p = 0; p < count; ++p) {
            input[b][p] = static_cast<std::int32_t>(tokens[static_cast<std::size_t>(p)]);
        }
        // Example: 8 tokens (4 prompt, 3 text, end) weight positions 3 to 6, whose targets are
        // tokens 4 to 7, the first text token through the end token. A sequence of 4 or fewer
        // tokens weights nothing.
        for (std::int64_t p = firstTargetPosition; p <= count - 2; ++p) {
            target[b][p] = static_cast<std::int32_t>(tokens[static_cast<std::size_t>(p + 1)]);
            weight[b][p] = 1.0F;
        }
        // The masks are applied after the weights are set, so a masked position always ends at 0.
        // Positions outside the row are skipped.
        for (const std::int64_t m : example.masked) {
            if (m >= 0 && m < length) {
                weight[b][m] = 0.0F;
            }
        }
        // torch::stack needs equal shapes, so every example is checked against the first.
        if (b > 0 && !example.features.sizes().equals(features.front().sizes())) {
            throw std::invalid_argument("The examples of a training batch have features of different shapes.");
        }
        features.push_back(example.features);
    }
    return {torch::stack(features).to(torch::kFloat), inputs, targets, weights};
}

torch::Tensor maskedLoss(const torch::Tensor& logits, const TrainingBatch& batch) {
    const std::int64_t vocabulary = logits.size(-1);
    // Keeping one loss per position lets the weights zero the ignored ones; their target 0 then
    // contributes nothing.
    const torch::Tensor crossEntropy = torch::nn::functional::cross_entropy(
        logits.to(torch::kFloat).reshape({-1, vocabulary}), batch.targets.reshape({-1}).to(torch::kLong),
        torch::nn::functional::CrossEntropyFuncOptions().reduction(torch::kNone));
    const torch::Tensor weights = batch.weights.reshape({-1});
    // A batch without weighted positions (every row cut before its end token and all text masked)
    // gives 0 rather than 0 / 0, which would poison the optimiser's moments.
    return (crossEntropy * weights).sum() / weights.sum().clamp_min(1.0);
}

torch::Tensor maskedLoss(WhisperModel& model, const TrainingBatch& batch) {
    return maskedLoss(model.forward(batch.features, batch.inputs), batch);
}

}  // namespace QuillmarkCore
