/*
 * Checks the schedule's step counts and per-step learning rate. totalSteps turns examples, batch,
 * accumulation and epochs into optimizer steps unless maxSteps overrides it. warmupSteps derives
 * the warm-up length from the total. rate gives a linear warm-up times a cosine decay. The
 * expected values are worked out by hand, and one test pins that the cosine uses the float just
 * below π.
 */
#include "QuillmarkCore/LearningRateSchedule.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace Schedule = QuillmarkCore::LearningRateSchedule;

namespace {

TEST(LearningRateSchedule, StepCounts) {
    struct Case {
        std::int64_t examples, batch, accumulate;
        double epochs;
        std::optional<std::int64_t> maxSteps;
        std::int64_t total, warmup;
    };
    // 100 examples at batch 4 × accumulate 4 = 16 per step give ceil(100 / 16) = 7 steps per
    // epoch, 14 for two. A maxSteps value, even 0, replaces the count. Warm-up is 5% of the total,
    // at least 1: 10 of 200 and 20 of 400.
    const Case cases[] = {
        {100, 4, 4, 2.0, std::nullopt, 14, 1},  // 7 steps per epoch
        {16, 4, 4, 1.0, std::nullopt, 1, 1},
        {17, 4, 4, 1.5, std::nullopt, 3, 1},    // ceil(1.5 × 2)
        {0, 4, 4, 2.0, std::nullopt, 0, 1},
        {100, 4, 4, 2.0, 200, 200, 10},
        {100, 4, 4, 2.0, 0, 0, 1},
        {400, 1, 1, 0.05, std::nullopt, 20, 1},
        {800, 2, 2, 2.0, std::nullopt, 400, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.examples << " examples, " << c.epochs << " epochs");
        const auto total = Schedule::totalSteps(c.examples, c.batch, c.accumulate, c.epochs, c.maxSteps);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(Schedule::warmupSteps(total), c.warmup);
    }
}

TEST(LearningRateSchedule, RatesComputedByHand) {
    struct Case {
        std::int64_t step, warmup, total;
        float expected;
        float tolerance;
    };
    // With base rate 1e-4, every case here is the base times min(step / warmup, 1) times 0.5 ×
    // (cos(π·(step − 1) / total) + 1). Step 5 of warm-up 10 gives 5e-5 times the cosine of 4π/200,
    // and step 200 of 200 leaves 0.5 × (cos(199π/200) + 1) ≈ 6.17e-5.
    const Case cases[] = {
        {1, 10, 200, 1.0e-5F, 1e-12F},        // warm-up, cosine still 1
        {10, 10, 200, 9.95e-5F, 1e-7F},       // 0.5 × (cos(9π/200) + 1)
        {200, 10, 200, 6.17e-9F, 1e-10F},     // last step: small, not zero
        {1, 1, 14, 1.0e-4F, 1e-12F},
        {14, 1, 14, 1.25e-6F, 1e-8F},
        {5, 10, 200, 5.0e-5F * 0.5F * (std::cos(4.0F / 200.0F * 3.1415925F) + 1.0F), 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " of " << c.total);
        EXPECT_NEAR(Schedule::rate(c.step, 1e-4F, c.warmup, c.total), c.expected, c.tolerance);
    }
}

TEST(LearningRateSchedule, CosineUsesTheFloatBelowPi) {
    // 3.1415925F is exactly 3.1415925025939941 as a double, just below π.
    EXPECT_EQ(static_cast<double>(3.1415925F), 3.1415925025939941);
    const float expected = (1e-4F * 0.5F) * (std::cos(1.0F * 3.1415925F) + 1.0F);
    // Step 2 of total 1 has a warm-up factor of 1 and a cosine argument of exactly that float, so
    // the tiny result must match the float computation to the bit.
    EXPECT_EQ(Schedule::rate(2, 1e-4F, 1, 1), expected);
}

}  // namespace
