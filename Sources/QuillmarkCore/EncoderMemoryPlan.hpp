// How many of the encoder's layers keep their intermediate results for the backward pass when
// adapters on the encoder are trained, and how many are run again there instead (see
// WhisperRecomputation), so that a training step's memory stays within a budget. A kept layer saves
// its second forward pass, about a third of its training work; at the base model's shape it holds
// about 120 MB per example, a recomputed one only its 8 MB input.
//
// The estimates come from the shapes alone: 32-bit float intermediate results of the encoder layers,
// the decoder and the loss, as autograd keeps them for one batch. They leave out the adapters' thin
// rank-wide products (about 1 % at rank 32).
#pragma once

#include <cstdint>
#include <string>

#include "QuillmarkCore/WhisperConfiguration.hpp"

namespace QuillmarkCore {

struct EncoderMemoryPlan {
    std::int64_t layers = 0;           // the encoder's layers
    std::int64_t keptLayers = 0;       // the last keptLayers layers keep their intermediate results
    std::uint64_t budgetBytes = 0;     // what the plan had to stay within
    std::uint64_t estimatedBytes = 0;  // the batch's intermediate results with this plan

    // The first layers, run again in the backward pass. Recomputing the first ones keeps the peak
    // lowest: by the time the backward pass reaches them, the kept layers' results are freed.
    std::int64_t recomputedLayers() const { return layers - keptLayers; }

    // "memory plan: 20 of 32 encoder layers keep their activations, 12 are recomputed (budget 9.8 GB,
    // estimated 9.5 GB)", in decimal GB.
    std::string description() const;
};

// The batch's shape as the plan sees it.
struct TrainingBatchShape {
    std::int64_t examples = 1;  // examples per batch
    std::int64_t frames = 0;    // log-mel frames of the longest example
    std::int64_t tokens = 0;    // token row length
};

// Estimated bytes of one training batch's intermediate results (forward results kept for the
// backward pass, and the backward pass's own working set at its peak) when the last `keptLayers`
// encoder layers keep theirs and the others are recomputed. Grows with keptLayers, except that
// keeping every layer also spares the working set of recomputing one: recomputing a single layer
// saves less than that costs.
std::uint64_t estimatedTrainingBytes(const WhisperConfiguration& configuration, const TrainingBatchShape& batch,
                                     std::int64_t keptLayers);

// The most kept layers whose estimate stays within budgetBytes; every layer recomputed when none
// fits (the least memory there is).
EncoderMemoryPlan planEncoderMemory(const WhisperConfiguration& configuration, const TrainingBatchShape& batch,
                                    std::uint64_t budgetBytes);

// Left to the rest of the system when the budget comes from the available memory.
constexpr std::uint64_t trainingMemoryMargin = std::uint64_t{2'000'000'000};
// The most a training process plans to hold in all (model, examples and intermediate results), so
// that the default run takes the same memory on any machine that has it and fits a 16 GB one.
constexpr std::uint64_t trainingMemoryCeiling = std::uint64_t{16'000'000'000};

// The budget for the intermediate results of a training that starts now: the system's available
// memory less trainingMemoryMargin, and no more than what keeps the process, which holds
// residentBytes now, under trainingMemoryCeiling. 0 when nothing is left.
std::uint64_t trainingMemoryBudget(std::uint64_t availableBytes, std::uint64_t residentBytes);

}  // namespace QuillmarkCore
