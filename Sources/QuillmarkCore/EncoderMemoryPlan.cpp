#include "QuillmarkCore/EncoderMemoryPlan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace QuillmarkCore {
namespace {

constexpr double floatBytes = 4;

// Counts of 32-bit floats per example, from the shapes.
struct Shapes {
    double audio;     // one encoder hidden state: positions × width
    double wide;      // one feed-forward hidden state: positions × feed-forward width
    double perToken;  // one decoder layer's token-sized results
    double logits;    // tokens × vocabulary
};

Shapes shapes(const WhisperConfiguration& c, const TrainingBatchShape& batch) {
    const double positions = static_cast<double>((batch.frames + 1) / 2);  // the second convolution halves
    const double tokens = static_cast<double>(batch.tokens);
    const double d = static_cast<double>(c.dModel);
    return {.audio = positions * d,
            .wide = positions * static_cast<double>(c.encoderFfnDim),
            .perToken = tokens * (12 * d + 2 * static_cast<double>(c.decoderFfnDim)),
            .logits = tokens * static_cast<double>(c.vocabSize)};
}

}  // namespace

std::uint64_t estimatedTrainingBytes(const WhisperConfiguration& configuration, const TrainingBatchShape& batch,
                                     std::int64_t keptLayers) {
    const Shapes s = shapes(configuration, batch);
    const std::int64_t kept = std::clamp<std::int64_t>(keptLayers, 0, configuration.encoderLayers);
    const auto recomputed = static_cast<double>(configuration.encoderLayers - kept);
    // A kept layer: its input, the attention's normalised input, queries, keys, values and output,
    // the residual sum and its normalised copy (8 hidden states), and the feed-forward's hidden state
    // before and after the GELU. A recomputed layer keeps its input only.
    const double keptLayer = 8 * s.audio + 2 * s.wide;
    // The backward pass through one layer: the gradients of the feed-forward and of a few hidden
    // states, and when the layer is recomputed, its results once more.
    const double gradients = 2 * s.wide + 3 * s.audio;
    const double backward = recomputed > 0 ? gradients + keptLayer : gradients;
    // The encoder's final norm, the decoder (its cross-attention keys and values span the audio) and
    // the loss with its gradient.
    const double rest =
        2 * s.audio + static_cast<double>(configuration.decoderLayers) * (2 * s.audio + s.perToken) + 4 * s.logits;
    const double perExample = static_cast<double>(kept) * keptLayer + recomputed * s.audio + backward + rest;
    return static_cast<std::uint64_t>(perExample * floatBytes * static_cast<double>(batch.examples));
}

EncoderMemoryPlan planEncoderMemory(const WhisperConfiguration& configuration, const TrainingBatchShape& batch,
                                    std::uint64_t budgetBytes) {
    EncoderMemoryPlan plan{.layers = configuration.encoderLayers, .budgetBytes = budgetBytes};
    // Not a search for the first misfit: keeping every layer needs less than recomputing one.
    for (std::int64_t kept = 1; kept <= plan.layers; ++kept) {
        if (estimatedTrainingBytes(configuration, batch, kept) <= budgetBytes) {
            plan.keptLayers = kept;
        }
    }
    plan.estimatedBytes = estimatedTrainingBytes(configuration, batch, plan.keptLayers);
    return plan;
}

std::string EncoderMemoryPlan::description() const {
    return fmt::format(
        "memory plan: {} of {} encoder layers keep their activations, {} are recomputed (budget {:.1f} GB, "
        "estimated {:.1f} GB)",
        keptLayers, layers, recomputedLayers(), static_cast<double>(budgetBytes) / 1e9,
        static_cast<double>(estimatedBytes) / 1e9);
}

std::uint64_t trainingMemoryBudget(std::uint64_t availableBytes, std::uint64_t residentBytes) {
    const std::uint64_t spare = availableBytes > trainingMemoryMargin ? availableBytes - trainingMemoryMargin : 0;
    const std::uint64_t underCeiling =
        trainingMemoryCeiling > residentBytes ? trainingMemoryCeiling - residentBytes : 0;
    return std::min(spare, underCeiling);
}

}  // namespace QuillmarkCore
