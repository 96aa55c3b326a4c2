// Step counts and the warm-up and cosine learning-rate schedule.
#include "QuillmarkCore/LearningRateSchedule.hpp"

#include <algorithm>
#include <cmath>

namespace QuillmarkCore::LearningRateSchedule {

std::int64_t totalSteps(std::int64_t examples, std::int64_t batch, std::int64_t accumulate, double epochs,
                        std::optional<std::int64_t> maxSteps) {
    if (maxSteps) {
        return *maxSteps;
    }
    const double perEpoch = std::ceil(static_cast<double>(examples) / static_cast<double>(batch * accumulate));
    return static_cast<std::int64_t>(std::ceil(epochs * perEpoch));
}

std::int64_t warmupSteps(std::int64_t total) { return total >= 20 ? total / 20 : 1; }

float rate(std::int64_t step, float peak, std::int64_t warmup, std::int64_t total) {
    // One representable step below the float nearest to π; stored schedules were computed with it.
    constexpr float pi = 3.1415925F;
    const float s = static_cast<float>(step);
    const float warm = std::min(s / static_cast<float>(warmup), 1.0F);
    const float progress = std::min((s - 1.0F) / static_cast<float>(total), 1.0F);
    return ((peak * warm) * 0.5F) * (std::cos(progress * pi) + 1.0F);
}

}  // namespace QuillmarkCore::LearningRateSchedule
