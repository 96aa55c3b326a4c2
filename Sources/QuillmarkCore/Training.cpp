// The training loop.
#include "QuillmarkCore/Training.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "Platform/CancellationError.hpp"
#include "Platform/ProcessMemory.hpp"
#include "QuillmarkCore/EncoderMemoryPlan.hpp"
#include "QuillmarkCore/ExampleQueue.hpp"
#include "QuillmarkCore/LearningRateSchedule.hpp"
#include "QuillmarkCore/TensorBlockCache.hpp"
#include "QuillmarkCore/WhisperModel.hpp"

namespace QuillmarkCore {
namespace {

using Clock = std::chrono::steady_clock;

// Kept encoder outputs stop growing at this size; later clips are encoded per batch instead.
constexpr std::int64_t encoderOutputBudget = std::int64_t{4} << 30;

// Holds the model in training mode for the loop and, however the loop ends, takes it out again
// and drops gradients that a stopped step had begun to sum.
class TrainingMode {
public:
    // The parameter handles are kept so that the destructor reaches the gradients of the same
    // tensors the optimiser updates.
    TrainingMode(WhisperModel& model, std::vector<torch::Tensor> parameters)
        : model_(model), parameters_(std::move(parameters)) {
        model_.train();
    }
    // Runs on return and on every exception from train, including CancellationError. A batch that
    // was stopped part-way would otherwise leave its summed gradients on the parameters.
    ~TrainingMode() {
        model_.eval();
        for (auto& parameter : parameters_) {
            parameter.mutable_grad() = torch::Tensor();
        }
    }
    // Copying is deleted so that only one object switches the model back to eval mode and clears
    // the gradients.
    TrainingMode(const TrainingMode&) = delete;
    TrainingMode& operator=(const TrainingMode&) = delete;

private:
    WhisperModel& model_;
    std::vector<torch::Tensor> parameters_;
};

// This also returns true for an encoder without parameters, since none_of over an empty range
// holds.
bool encoderIsFrozen(const WhisperModel& model) {
    const auto parameters = model.body->encoder->parameters();
    return std::none_of(parameters.begin(), parameters.end(),
                        [](const torch::Tensor& parameter) { return parameter.requires_grad(); });
}

// The encoder outputs of a frozen encoder, computed without autograd once per example while they
// fit the budget. Outputs stay in 32-bit float, so they equal what the full forward pass computes.
class EncoderOutputs {
public:
    // kept_ has one slot per example, indexed by its position in the examples vector; an undefined
    // tensor means that output has not been kept.
    EncoderOutputs(WhisperEncoder& encoder, std::size_t examples) : encoder_(encoder), kept_(examples) {}

    // [B, frames / 2, d] for the examples at `positions`.
    torch::Tensor batch(const std::vector<TrainingExample>& examples, const std::vector<std::int64_t>& positions) {
        // Without autograd, the kept outputs hold no graph memory and gradients never flow into
        // the encoder.
        const torch::NoGradGuard noGradient;
        std::vector<torch::Tensor> outputs;
        outputs.reserve(positions.size());
        for (const std::int64_t position : positions) {
            auto& kept = kept_[static_cast<std::size_t>(position)];
            if (kept.defined()) {
                outputs.push_back(kept);
                continue;
            }
            // Each example is encoded alone, with a batch of 1, so a kept output can be reused in
            // any later combination of examples.
            torch::Tensor output = encoder_.forward(examples[static_cast<std::size_t>(position)].features.unsqueeze(0));
            const std::int64_t bytes = output.numel() * static_cast<std::int64_t>(output.element_size());
            // An output that does not fit is used for this batch only and is encoded again next
            // time. A later output is still kept if it fits.
            if (keptBytes_ + bytes <= encoderOutputBudget) {
                kept = output;
                keptBytes_ += bytes;
            }
            outputs.push_back(output);
        }
        // makeBatch has already rejected batches whose features differ in shape, so the outputs
        // agree in every dimension except the first.
        return torch::cat(outputs, 0);
    }

private:
    WhisperEncoder& encoder_;
    std::vector<torch::Tensor> kept_;
    std::int64_t keptBytes_ = 0;
};

// An explicit memoryBudget takes precedence. Otherwise the budget comes from the system's
// available bytes and the process's resident set at the start, with each unknown value passed as
// 0.
std::uint64_t intermediateResultsBudget(const TrainingOptions& options) {
    return options.memoryBudget.value_or(
        trainingMemoryBudget(Platform::ProcessMemory::availableSystemBytes().value_or(0),
                             Platform::ProcessMemory::statusBytes("VmRSS").value_or(0)));
}

// Decides how many encoder layers are run again in the backward pass so that a batch fits the budget.
EncoderMemoryPlan planRecomputation(WhisperModel& model, const std::vector<TrainingExample>& examples,
                                    const TrainingOptions& options, std::uint64_t budget) {
    // The plan is sized for the longest example, so it covers the largest batch the loop can
    // build.
    std::int64_t frames = 0;
    for (const TrainingExample& example : examples) {
        frames = std::max(frames, example.features.size(0));
    }
    // The estimate leaves out the adapters' rank-wide products and the rounding of tensor blocks, a few
    // per cent of what a batch holds (measured at the base model's shape), so the plan leaves that much
    // of the budget to them.
    constexpr double estimatedShare = 0.95;
    // Example: a budget of 8,000,000,000 bytes gives the planner 7,600,000,000.
    const EncoderMemoryPlan plan = planEncoderMemory(
        model.configuration, {.examples = options.batch, .frames = frames, .tokens = options.maxTokens},
        static_cast<std::uint64_t>(static_cast<double>(budget) * estimatedShare));
    // Setting this on the encoder is what makes the plan take effect. It happens before the first
    // forward pass.
    model.body->encoder->trainingMemory.recomputedEncoderLayers = plan.recomputedLayers();
    return plan;
}

// The caller must pass a first below values.size(). In train, each step adds accumulate values
// before either call.
float mean(const std::vector<float>& values, std::size_t first) {
    float sum = 0.0F;
    for (std::size_t i = first; i < values.size(); ++i) {
        sum += values[i];
    }
    return sum / static_cast<float>(values.size() - first);
}

void requireLimits(const TrainingOptions& options, std::size_t examples, std::int64_t total) {
    if (options.batch < 1 || options.accumulate < 1) {
        throw std::invalid_argument(
            fmt::format("Training needs a batch of at least 1 example and at least 1 batch per step; got batch {} and "
                        "accumulate {}.",
                        options.batch, options.accumulate));
    }
    // Zero steps with zero examples is allowed: train then only enters and leaves training mode.
    if (total > 0 && examples == 0) {
        throw std::invalid_argument(
            fmt::format("Training was asked for {} steps but has no examples; give it at least one clip.", total));
    }
}

}  // namespace

void train(WhisperModel& model, const std::vector<TrainingExample>& examples, const TrainingData& data,
           const TrainingOptions& options, const std::function<void(const std::string&)>& log) {
    const auto count = static_cast<std::int64_t>(examples.size());
    // The clamps give totalSteps at least 1 for batch and accumulate, because requireLimits
    // rejects smaller values only after this call.
    const std::int64_t total = LearningRateSchedule::totalSteps(count, std::max<std::int64_t>(options.batch, 1),
                                                                std::max<std::int64_t>(options.accumulate, 1),
                                                                options.epochs, options.maxSteps);
    requireLimits(options, examples.size(), total);
    const std::int64_t warmup = LearningRateSchedule::warmupSteps(total);
    auto rate = [&](std::int64_t step) {
        return LearningRateSchedule::rate(step, options.learningRate, warmup, total);
    };

    // Only these tensors are optimised and included in the clipping norm. A frozen tensor is left
    // unchanged.
    std::vector<torch::Tensor> parameters;
    for (const auto& parameter : model.parameters()) {
        if (parameter.requires_grad()) {
            parameters.push_back(parameter);
        }
    }
    // This is created before the early return, so even a run with zero steps leaves the model in
    // eval mode.
    const TrainingMode trainingMode(model, parameters);
    if (total <= 0) {
        return;
    }
    // The starting rate is replaced before every step by the assignment at the top of the step.
    torch::optim::AdamW optimizer(parameters, torch::optim::AdamWOptions(rate(1))
                                                  .betas({0.9, 0.999})
                                                  .eps(1e-8)
                                                  .weight_decay(options.weightDecay)
                                                  .amsgrad(false));
    // The group was built from AdamWOptions, so the cast is valid. Setting lr here changes the
    // rate that step() uses.
    auto& optimizerOptions = static_cast<torch::optim::AdamWOptions&>(optimizer.param_groups().front().options());
    const std::uint64_t budget = intermediateResultsBudget(options);
    std::optional<EncoderOutputs> encoderOutputs;
    // A frozen encoder takes the kept-output path and needs no recomputation plan. A trainable one
    // runs the full model each batch under the plan.
    if (encoderIsFrozen(model)) {
        encoderOutputs.emplace(*model.body->encoder, examples.size());
    } else {
        const EncoderMemoryPlan plan = planRecomputation(model, examples, options, budget);
        if (log) {
            log(plan.description());
        }
    }

    const TensorBlockCache blocks(budget);
    // The same seed and example count give the same order of batches.
    ExampleQueue queue(count, options.seed);
    std::vector<float> losses;  // of the batches since the last progress line
    const auto start = Clock::now();
    // Steps are numbered from 1, so rate, onStep and the log lines all see values from 1 to total.
    for (std::int64_t step = 1; step <= total; ++step) {
        for (std::int64_t round = 0; round < options.accumulate; ++round) {
            // Checked before every batch. A throw here discards only the current step's partial
            // gradients; steps already taken stay applied.
            if (options.shouldStop && options.shouldStop()) {
                throw Platform::CancellationError();
            }
            // These positions are used both to copy the examples and to look up their kept encoder
            // outputs.
            const std::vector<std::int64_t> positions = queue.next(options.batch);
            std::vector<TrainingExample> chosen;
            chosen.reserve(positions.size());
            for (const std::int64_t position : positions) {
                chosen.push_back(examples[static_cast<std::size_t>(position)]);
            }
            const TrainingBatch batch = makeBatch(chosen, data, options.maxTokens);
            torch::Tensor loss;
            // The frozen path feeds kept encoder outputs straight to the decoder; the other path
            // runs the whole model.
            if (encoderOutputs) {
                loss = maskedLoss(
                    model.body->decoder->forward(batch.inputs, encoderOutputs->batch(examples, positions)), batch);
            } else {
                loss = maskedLoss(model, batch);
            }
            // Gradients add up in each parameter's grad: that is the step's running sum.
            loss.backward();
            // One value per batch, read by onStep and by the progress line.
            losses.push_back(loss.item<float>());
        }

        const auto accumulate = static_cast<float>(options.accumulate);
        // The grads hold the sum over accumulate batches, so dividing by accumulate gives the norm
        // of the mean gradient.
        torch::Tensor squares = torch::zeros({}, torch::kFloat);
        for (auto& parameter : parameters) {
            if (!parameter.grad().defined()) {
                // A parameter the loss does not reach still gets its weight decay.
                parameter.mutable_grad() = torch::zeros_like(parameter);
            }
            squares += (parameter.grad() / accumulate).square().sum().to(torch::kFloat);
        }
        const float norm = std::sqrt(squares.item<float>());
        // Example: accumulate 4, summed-gradient norm 8, mean-gradient norm 2, max 1 gives factor
        // min(1 / 2, 1) / 4 = 0.125. The summed gradients become the mean scaled to norm 1.
        const float factor = std::min(options.maxGradientNorm / (norm + 1e-6F), 1.0F) / accumulate;
        const float stepRate = rate(step);
        optimizerOptions.lr(stepRate);
        {
            // The in-place scaling of the gradients must not be recorded by autograd.
            const torch::NoGradGuard noGradient;
            for (auto& parameter : parameters) {
                parameter.mutable_grad().mul_(factor);
            }
        }
        optimizer.step();
        // Clears the sums so that the next step starts from zero.
        optimizer.zero_grad();

        if (options.onStep) {
            // The last accumulate entries are this step's batches, whatever the progress lines
            // have cleared.
            options.onStep(step, total, mean(losses, losses.size() - static_cast<std::size_t>(options.accumulate)));
        }
        if (log && (step % 10 == 0 || step == total || step <= 3)) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // The time per step averages over every step so far. Example: 120 s after 10 of 100
            // steps gives 12 s/step and an ETA of 18 min.
            const double perStep = elapsed / static_cast<double>(step);
            log(fmt::sprintf("step %d/%d loss %.4f lr %.2e %.1f s/step, eta %.0f min", step, total,
                             static_cast<double>(mean(losses, 0)), static_cast<double>(stepRate), perStep,
                             perStep * static_cast<double>(total - step) / 60.0));
            // Cleared after each line, so the next line's loss covers only the batches since this
            // one.
            losses.clear();
        }
    }
}

}  // namespace QuillmarkCore
