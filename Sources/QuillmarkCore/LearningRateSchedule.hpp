// How many optimiser steps a training run takes and the learning rate of each: a linear warm-up
// over the first twentieth of the steps (at least one step), then a cosine decay towards zero.
#pragma once

#include <cstdint>
#include <optional>

namespace QuillmarkCore::LearningRateSchedule {

// maxSteps when given, else ceil(epochs × ceil(examples / (batch × accumulate))); 0 without examples.
// batch and accumulate must be at least 1.
std::int64_t totalSteps(std::int64_t examples, std::int64_t batch, std::int64_t accumulate, double epochs,
                        std::optional<std::int64_t> maxSteps);

// total / 20 when total is 20 or more, else 1.
std::int64_t warmupSteps(std::int64_t total);

// The rate of step 1 … total, in single precision as the optimiser applies it:
// peak × min(step / warmup, 1) × 0.5 × (cos(min((step − 1) / total, 1) × π) + 1).
float rate(std::int64_t step, float peak, std::int64_t warmup, std::int64_t total);

}  // namespace QuillmarkCore::LearningRateSchedule
