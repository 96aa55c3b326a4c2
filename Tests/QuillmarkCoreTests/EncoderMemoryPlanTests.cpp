#include <gtest/gtest.h>

#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "QuillmarkCore/EncoderMemoryPlan.hpp"

using QuillmarkCore::EncoderMemoryPlan;
using QuillmarkCore::TrainingBatchShape;

namespace {

constexpr std::uint64_t gigabyte = 1'000'000'000;

// The default run at the base model's shape: batches of 4 thirty-second clips, 256 tokens.
const TrainingBatchShape defaultBatch{.examples = 4, .frames = 3000, .tokens = 256};

}  // namespace

TEST(EncoderMemoryPlan, SmallerBudgetsRecomputeMoreLayers) {
    const auto configuration = MakeTinyCheckpoint::baseModelShape();
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::int64_t keptAtLeast;
        std::int64_t keptAtMost;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0},
        {"less than every layer recomputed needs", 1 * gigabyte, 0, 0},
        {"an 8 GB machine's share", 4 * gigabyte, 1, 8},
        {"a 16 GB machine's share", 12 * gigabyte, 16, 26},
        {"every layer kept, but not one recomputed",
         QuillmarkCore::estimatedTrainingBytes(configuration, defaultBatch, 32), 32, 32},
        {"plenty", 100 * gigabyte, 32, 32},
    };
    std::int64_t previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncoderMemoryPlan plan = QuillmarkCore::planEncoderMemory(configuration, defaultBatch, c.budget);
        EXPECT_EQ(plan.layers, 32);
        EXPECT_GE(plan.keptLayers, c.keptAtLeast);
        EXPECT_LE(plan.keptLayers, c.keptAtMost);
        EXPECT_GE(plan.keptLayers, previous);
        EXPECT_EQ(plan.recomputedLayers(), 32 - plan.keptLayers);
        EXPECT_EQ(plan.estimatedBytes,
                  QuillmarkCore::estimatedTrainingBytes(configuration, defaultBatch, plan.keptLayers));
        if (plan.keptLayers > 0) {
            EXPECT_LE(plan.estimatedBytes, c.budget);
        }
        // The plan keeps as many layers as fit, not fewer.
        for (std::int64_t more = plan.keptLayers + 1; more <= plan.layers; ++more) {
            EXPECT_GT(QuillmarkCore::estimatedTrainingBytes(configuration, defaultBatch, more), c.budget) << more;
        }
        previous = plan.keptLayers;
    }
}

TEST(EncoderMemoryPlan, EstimateScalesWithTheBatchAndEachKeptLayerCostsAboutItsActivations) {
    const auto configuration = MakeTinyCheckpoint::baseModelShape();
    const TrainingBatchShape one{.examples = 1, .frames = 3000, .tokens = 256};
    EXPECT_EQ(QuillmarkCore::estimatedTrainingBytes(configuration, defaultBatch, 10),
              4 * QuillmarkCore::estimatedTrainingBytes(configuration, one, 10));
    // A kept layer of one 30-second example: eight 1500 × 1280 and two 1500 × 5120 float states,
    // less the input a recomputed layer keeps too.
    const std::uint64_t perLayer = QuillmarkCore::estimatedTrainingBytes(configuration, one, 11) -
                                   QuillmarkCore::estimatedTrainingBytes(configuration, one, 10);
    EXPECT_EQ(perLayer, std::uint64_t{4} * (7 * 1500 * 1280 + 2 * 1500 * 5120));
}

TEST(EncoderMemoryPlan, BudgetIsTheAvailableMemoryLessTheMarginUnderTheCeiling) {
    struct Case {
        const char* name;
        std::uint64_t available;
        std::uint64_t resident;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"a large quiet machine: the ceiling", 60 * gigabyte, 4 * gigabyte, 12 * gigabyte},
        {"a busy machine: what is available", 7 * gigabyte, 4 * gigabyte, 5 * gigabyte},
        {"less than the margin available", gigabyte, 4 * gigabyte, 0},
        {"the process already over the ceiling", 60 * gigabyte, 17 * gigabyte, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuillmarkCore::trainingMemoryBudget(c.available, c.resident), c.budget);
    }
}

TEST(EncoderMemoryPlan, DescriptionNamesKeptAndRecomputedLayersAndTheBudget) {
    const EncoderMemoryPlan plan{
        .layers = 32, .keptLayers = 20, .budgetBytes = 9'849'000'000, .estimatedBytes = 9'520'000'000};
    EXPECT_EQ(plan.description(),
              "memory plan: 20 of 32 encoder layers keep their activations, 12 are recomputed (budget 9.8 GB, "
              "estimated 9.5 GB)");
}
