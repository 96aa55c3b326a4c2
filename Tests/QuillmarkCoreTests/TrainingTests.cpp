/*
 * Runs the fine-tuning loop on a small trainable checkpoint with LoRA adapters, and checks what
 * the loop reports and what it changes. AdaptedModel writes the checkpoint, loads it in float,
 * builds synthetic examples and then applies adapters. It also takes snapshots of all named
 * parameters for before-and-after comparisons. The tests cover the learning-rate schedule and
 * progress lines, the first step's loss, equal results across encoder memory plans, and
 * cancellation between batches. They also cover the size of the first AdamW update, weight decay
 * acting alone when nothing is weighted, and runs with no steps or no examples.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "Platform/CancellationError.hpp"
#include "QuillmarkCore/EncoderMemoryPlan.hpp"
#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/LoRA.hpp"
#include "QuillmarkCore/Training.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

using QuillmarkCore::TrainingExample;
using QuillmarkCore::TrainingOptions;
using QuillmarkCore::WhisperModel;

namespace {

constexpr std::int64_t frames = 60;  // synthetic features: the small checkpoint's encoder takes 60 frames

// A small adapted model, its tokenizer's training data and a few synthetic examples.
struct AdaptedModel {
    // Declared first, so it exists before the constructor writes the checkpoint into it and is
    // destroyed after the other members.
    TestFolder folder;
    std::shared_ptr<WhisperModel> model;
    // Optional so that TrainingData can be emplaced once the checkpoint and its tokenizer exist.
    std::optional<QuillmarkCore::TrainingData> data;
    std::vector<TrainingExample> examples;

    // One generator with seed 1 is given to the adapters and, in the memory-plan test, to the
    // training memory as well, so dropout draws repeat from run to run.
    torch::Generator generator = QuillmarkCore::makeEngineGenerator(1);

    explicit AdaptedModel(std::int64_t count, bool decoderOnly = false, float dropout = 0.0F,
                          std::int64_t encoderLayers = 1) {
        TrainingFixtures::writeTrainableCheckpoint(folder / "base", frames, 3, encoderLayers);
        model = WhisperModel::load(folder / "base", torch::kFloat);
        data.emplace(TrainingFixtures::trainingData(folder / "base"));
        // 80 mel bins match the trainable checkpoint, and seed 11 fixes both the texts and the
        // features.
        examples = TrainingFixtures::randomExamples(*data, count, frames, 80, 11);
        QuillmarkCore::LoRA::apply(*model, 4, 8.0F, dropout, decoderOnly, generator);
    }

    std::map<std::string, torch::Tensor> snapshot() const {
        std::map<std::string, torch::Tensor> values;
        for (const auto& item : model->named_parameters()) {
            // detach().clone() copies the values, so later in-place optimizer updates cannot
            // change the snapshot.
            values[item.key()] = item.value().detach().clone();
        }
        return values;
    }

    void train(const TrainingOptions& options, std::vector<std::string>* lines = nullptr) {
        // Progress lines are collected only when a vector is given; otherwise they are dropped.
        QuillmarkCore::train(*model, examples, *data, options, [&](const std::string& line) {
            if (lines) {
                lines->push_back(line);
            }
        });
    }
};

// Walks only the keys of a; b.at throws if b lacks one of them.
bool sameValues(const std::map<std::string, torch::Tensor>& a, const std::map<std::string, torch::Tensor>& b) {
    for (const auto& [key, value] : a) {
        if (!torch::equal(value, b.at(key))) {
            return false;
        }
    }
    return true;
}

// True as soon as any parameter still holds a gradient tensor; the cancellation test uses it to
// check that none are left behind.
bool anyGradient(const WhisperModel& model) {
    for (const auto& parameter : model.parameters()) {
        if (parameter.grad().defined()) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(Training, ProgressLinesFollowTheScheduleAndTheCadence) {
    AdaptedModel setup(3);
    TrainingOptions options;
    options.batch = 1;
    options.accumulate = 2;
    options.learningRate = 1e-3F;
    options.maxSteps = 40;  // a warm-up of 2 steps
    options.maxTokens = 40;
    std::vector<std::tuple<std::int64_t, std::int64_t, float>> steps;
    options.onStep = [&](std::int64_t step, std::int64_t total, float loss) { steps.emplace_back(step, total, loss); };
    int polls = 0;
    options.shouldStop = [&] {
        ++polls;
        return false;
    };
    std::vector<std::string> lines;
    setup.train(options, &lines);
    // The encoder has adapters: its memory plan comes first, once.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("memory plan: ")) << lines.front();
    lines.erase(lines.begin());

    // 3 examples with batch 1 and accumulate 2 means 2 batches per step, so 40 steps poll 80
    // times.
    EXPECT_EQ(polls, 80);  // before every batch
    ASSERT_EQ(steps.size(), 40u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(std::get<0>(steps[i]), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(std::get<1>(steps[i]), 40);
    }
    // peak × min(s / 2, 1) × (cos((s − 1) / 40 × π) + 1) / 2, worked out by hand.
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {1, "5.00e-04"},  {2, "9.98e-04"},  {3, "9.94e-04"},  {10, "8.80e-04"},
        {20, "5.39e-04"}, {30, "1.75e-04"}, {40, "1.54e-06"},
    };
    // Lines appear only at steps 1, 2, 3, 10, 20, 30 and 40, once the memory plan line is removed.
    // For step 2: 1e-3 × min(2 / 2, 1) × (cos(π / 40) + 1) / 2 = 1e-3 × 0.99846, shown as
    // 9.98e-04.
    ASSERT_EQ(lines.size(), expected.size());
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto [step, rate] = expected[i];
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(lines[i].starts_with(fmt::format("step {}/40 loss ", step)));
        EXPECT_NE(lines[i].find(" lr " + rate + " "), std::string::npos);
        EXPECT_NE(lines[i].find(" s/step, eta "), std::string::npos);
        EXPECT_TRUE(lines[i].ends_with(" min"));
        // The line's loss is the mean of every batch since the previous line.
        float sum = 0.0F;
        for (std::int64_t s = previous + 1; s <= step; ++s) {
            sum += std::get<2>(steps[static_cast<std::size_t>(s - 1)]);
        }
        const float mean = sum / static_cast<float>(step - previous);
        // The loss starts right after " loss ", and stof stops at the following space.
        const float shown = std::stof(lines[i].substr(lines[i].find(" loss ") + 6));
        EXPECT_NEAR(shown, mean, 1e-4F);
        previous = step;
    }
    EXPECT_TRUE(lines.back().ends_with("eta 0 min"));
    // The loop leaves the model in eval mode once it returns.
    EXPECT_FALSE(setup.model->is_training());
}

TEST(Training, FirstStepLossIsTheBaseModelsLossWithOrWithoutTheEncodersGradient) {
    // The adapters start as the identity, so the first step's loss is the base model's loss on its
    // batch; with the encoder frozen, its kept outputs must give the same loss.
    for (const bool decoderOnly : {false, true}) {
        SCOPED_TRACE(decoderOnly ? "decoder only" : "encoder and decoder");
        AdaptedModel setup(3, decoderOnly);
        torch::Tensor expected;
        {
            const torch::NoGradGuard noGradient;
            // eval() and the guard give a plain forward pass on all 3 examples as one batch, the
            // same batch the single training step uses with batch 3.
            setup.model->eval();
            expected =
                QuillmarkCore::maskedLoss(*setup.model, QuillmarkCore::makeBatch(setup.examples, *setup.data, 40));
        }
        TrainingOptions options;
        options.batch = 3;
        options.accumulate = 1;
        options.maxSteps = 1;
        options.maxTokens = 40;
        float first = 0.0F;
        // Only one step runs, so first ends up holding that step's loss.
        options.onStep = [&](std::int64_t, std::int64_t, float loss) { first = loss; };
        setup.train(options);
        EXPECT_NEAR(first, expected.item<float>(), 1e-5F);
    }
}

TEST(Training, EveryMemoryPlanTrainsToTheSameWeights) {
    // A smaller budget recomputes more encoder layers. Adapter dropout draws a key from the engine
    // generator on every forward pass: a recomputed layer must see the same keys, or its gradients,
    // and the weights after a few steps, differ from those of the plain backward pass. The same plan
    // twice gives the same bytes.
    constexpr std::int64_t layers = 3;
    struct Case {
        const char* name;
        std::int64_t keptLayers;
    };
    const Case cases[] = {
        {"every layer kept", 3},
        {"the first two layers recomputed", 1},
        {"every layer recomputed", 0},
        {"the first two layers recomputed, again", 1},
    };
    // Weights after training, keyed by the number of kept layers, so a repeat of one plan can be
    // compared byte for byte.
    std::map<std::int64_t, std::map<std::string, torch::Tensor>> tuned;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropout 0.3 and 3 encoder layers make recomputation and its random keys matter to the
        // result.
        AdaptedModel setup(4, false, 0.3F, layers);
        setup.model->setTrainingMemory({.generators = {setup.generator}});
        TrainingOptions options;
        options.batch = 2;
        options.accumulate = 2;
        options.learningRate = 1e-2F;
        options.maxSteps = 3;
        options.maxTokens = 40;
        // The plan spends 95 % of the budget on what it estimates.
        options.memoryBudget = static_cast<std::uint64_t>(std::ceil(
            static_cast<double>(QuillmarkCore::estimatedTrainingBytes(
                setup.model->configuration, {.examples = 2, .frames = frames, .tokens = 40}, c.keptLayers)) /
            0.95));
        const auto before = setup.snapshot();
        std::vector<std::string> lines;
        setup.train(options, &lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with(
            fmt::format("memory plan: {} of 3 encoder layers keep their activations, {} are recomputed (budget ",
                        c.keptLayers, layers - c.keptLayers)))
            << lines[0];
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("memory plan"); }),
                  1);
        EXPECT_EQ(setup.model->body->encoder->trainingMemory.recomputedEncoderLayers, layers - c.keptLayers);
        const auto weights = setup.snapshot();
        // The weights must move; otherwise equal results across plans would prove nothing.
        EXPECT_FALSE(sameValues(before, weights));
        if (const auto same = tuned.find(c.keptLayers); same != tuned.end()) {
            EXPECT_TRUE(sameValues(same->second, weights));
        }
        // Every plan is compared with the first, all-kept run within 1e-5; only repeats of the
        // same plan must match exactly.
        const auto& first = tuned.empty() ? weights : tuned.begin()->second;
        for (const auto& [key, value] : first) {
            EXPECT_LT((value - weights.at(key)).abs().max().item<double>(), 1e-5) << key;
        }
        tuned.emplace(c.keptLayers, weights);
    }
}

TEST(Training, StopEndsWithTheCancellationErrorBetweenBatches) {
    struct Case {
        const char* name;
        int stopAtPoll;
        std::size_t stepsTaken;
    };
    // 4 examples with batch 2 and accumulate 2 make each step 2 batches. Poll 1 comes before batch
    // 1, poll 2 before batch 2, and poll 3 before the second step's first batch.
    const Case cases[] = {
        {"before the first step", 1, 0},
        {"between two batches of the first step", 2, 0},
        {"before the second step", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptedModel setup(4);
        const auto before = setup.snapshot();
        TrainingOptions options;
        options.batch = 2;
        options.accumulate = 2;
        options.maxSteps = 5;
        options.maxTokens = 40;
        std::size_t steps = 0;
        options.onStep = [&](std::int64_t, std::int64_t, float) { ++steps; };
        int polls = 0;
        options.shouldStop = [&] { return ++polls == c.stopAtPoll; };
        EXPECT_THROW(setup.train(options), Platform::CancellationError);
        EXPECT_EQ(steps, c.stepsTaken);
        // Weights stay unchanged only when no step has completed; a half-finished step must leave
        // no gradients behind either.
        EXPECT_EQ(sameValues(before, setup.snapshot()), c.stepsTaken == 0);
        EXPECT_FALSE(setup.model->is_training());
        EXPECT_FALSE(anyGradient(*setup.model));
    }
}

TEST(Training, FirstAdamStepMovesEachAdapterWeightByAboutTheRate) {
    // With bias correction the first update is rate × g / (|g| + 1e-8): the rate itself wherever the
    // gradient is not tiny (without it, the step would be √1000 / 10 ≈ 3.2 times the rate).
    // "lora_b" starts at zero, so weight decay does not move it.
    AdaptedModel setup(2);
    const auto before = setup.snapshot();
    TrainingOptions options;
    options.batch = 2;
    options.accumulate = 1;
    options.learningRate = 1e-3F;
    options.maxSteps = 1;
    options.maxTokens = 40;
    setup.train(options);
    const auto after = setup.snapshot();
    std::int64_t moved = 0;
    std::int64_t total = 0;
    for (const auto& [key, value] : after) {
        // Only lora_b is measured, because weight decay adds nothing to it while it starts at
        // zero.
        if (!key.ends_with("lora_b")) {
            continue;
        }
        const torch::Tensor change = (value - before.at(key)).abs();
        // No entry moves by more than the rate, with a 0.01 % margin for float rounding.
        EXPECT_LE(change.max().item<float>(), 1e-3F * 1.0001F) << key;
        moved += (change > 0.99e-3F).sum().item<std::int64_t>();
        total += change.numel();
    }
    ASSERT_GT(total, 0);
    // Over 90 % of entries must move by nearly the full rate; entries whose gradient is tiny move
    // less.
    EXPECT_GT(static_cast<double>(moved) / static_cast<double>(total), 0.9);
}

TEST(Training, WithoutWeightedTargetsOnlyTheWeightDecayActs) {
    // Every target masked: the loss is 0 with zero gradients (not 0 / 0), so AdamW's moments stay 0
    // and each parameter only shrinks by the factor 1 − rate × weight decay.
    AdaptedModel setup(2);
    for (auto& example : setup.examples) {
        example.masked.clear();
        // Positions 3 to n − 2 are every predicting position, including the one that predicts the
        // last token, so no weight remains.
        for (std::int64_t p = 3; p + 1 < static_cast<std::int64_t>(example.tokens.size()); ++p) {
            example.masked.push_back(p);
        }
    }
    const auto before = setup.snapshot();
    TrainingOptions options;
    options.batch = 2;
    options.accumulate = 2;
    options.learningRate = 1e-2F;
    options.weightDecay = 0.5F;
    options.maxSteps = 1;
    options.maxTokens = 40;
    std::vector<float> losses;
    options.onStep = [&](std::int64_t, std::int64_t, float loss) { losses.push_back(loss); };
    setup.train(options);
    EXPECT_EQ(losses, std::vector<float>{0.0F});
    for (const auto& [key, value] : setup.snapshot()) {
        SCOPED_TRACE(key);
        if (key.ends_with("lora_a")) {
            // lora_a shrinks by the factor 1 − 1e-2 × 0.5 = 0.995, while every other parameter,
            // lora_b included, must stay bit-for-bit equal.
            EXPECT_TRUE(torch::allclose(value, before.at(key) * (1.0F - 1e-2F * 0.5F), 1e-6, 0.0));
            EXPECT_FALSE(torch::equal(value, before.at(key)));
        } else {
            EXPECT_TRUE(torch::equal(value, before.at(key)));
        }
    }
}

TEST(Training, NoStepsLeaveTheModelAlone) {
    AdaptedModel setup(2);
    const auto before = setup.snapshot();
    TrainingOptions options;
    options.maxSteps = 0;
    int calls = 0;
    options.onStep = [&](std::int64_t, std::int64_t, float) { ++calls; };
    options.shouldStop = [&] {
        ++calls;
        return false;
    };
    std::vector<std::string> lines;
    setup.train(options, &lines);
    // With maxSteps 0 neither callback runs, not even the stop poll, and no memory plan line is
    // printed.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sameValues(before, setup.snapshot()));
    EXPECT_FALSE(setup.model->is_training());

    setup.examples.clear();
    options.maxSteps = 1;
    // Asking for a step with no examples is an error, while leaving the count unset returns at
    // once without output.
    EXPECT_THROW(setup.train(options), std::invalid_argument);
    options.maxSteps.reset();
    setup.train(options);  // no examples and no step count: nothing to do
    EXPECT_TRUE(lines.empty());
}
