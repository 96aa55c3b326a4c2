// bench-train: times the training loop on the shape of the real base model (1280 wide, 32 encoder
// and 4 decoder layers, 128 mel bins, random weights) with LoRA adapters of rank 32, once with
// adapters on encoder and decoder and once on the decoder only, and prints seconds per optimiser
// step, examples per second, the peak resident memory and the achieved GFLOP/s next to the rate of
// a plain large 32-bit matrix product on the same machine. Every clip is used once (one epoch), so
// the decoder-only run computes each clip's encoder output once, as the first epoch of a run does.
// As in the fine-tuning run, the training's memory plan decides how many adapted encoder layers are
// recomputed in the backward pass (its line is printed), and large blocks are mapped directly.
//   bench-train [--steps N] [--layers N] [--decoder-layers N] [--batch N] [--accumulate N]
//               [--threads N] [--mode both|full|decoder] [--memory-budget GB]
// --threads lowers torch's thread count below the usable cores, for a machine busy with other work.
// --memory-budget sets the peak resident memory (decimal GB) the plan aims at in place of the one
// from the machine's available memory.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/ProcessMemory.hpp"
#include "QuillmarkCore/ArrayLibrary.hpp"
#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/LargeAllocations.hpp"
#include "QuillmarkCore/LoRA.hpp"
#include "QuillmarkCore/Training.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "ToolArguments/ToolArguments.hpp"
#include "TrainBench/TrainingFlops.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using QuillmarkCore::WhisperConfiguration;

struct Settings {
    std::int64_t steps = 10;
    std::int64_t batch = 4;
    std::int64_t accumulate = 1;
    std::int64_t threads = 0;  // 0: every usable core
    std::string mode = "both";
    std::optional<double> memoryBudget;  // GB
    WhisperConfiguration configuration = MakeTinyCheckpoint::baseModelShape();
};

constexpr std::int64_t rank = 32;
constexpr std::int64_t maxTokens = 256;
constexpr std::int64_t textTokens = 100;  // about a 30-second clip of speech

Settings parse(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: bench-train [--steps N] [--layers N] [--decoder-layers N] [--batch N] [--accumulate N]\n"
                  "                   [--threads N] [--mode both|full|decoder] [--memory-budget GB]\n",
         .valueOptions = {"--steps", "--layers", "--decoder-layers", "--batch", "--accumulate", "--threads", "--mode",
                          "--memory-budget"}});
    Settings settings;
    settings.steps = arguments.integer("--steps", settings.steps, 1);
    settings.configuration.encoderLayers = arguments.integer("--layers", settings.configuration.encoderLayers, 1);
    settings.configuration.decoderLayers =
        arguments.integer("--decoder-layers", settings.configuration.decoderLayers, 1);
    settings.batch = arguments.integer("--batch", settings.batch, 1);
    settings.accumulate = arguments.integer("--accumulate", settings.accumulate, 1);
    settings.threads = arguments.integer("--threads", settings.threads, 1, std::numeric_limits<int>::max());
    settings.mode = arguments.choice("--mode", settings.mode, {"both", "full", "decoder"});
    settings.memoryBudget = arguments.positiveNumber("--memory-budget");
    return settings;
}

// The prompt and end token come from a small tokenizer with Whisper's special tokens; the text
// tokens are random ids of the full vocabulary.
QuillmarkCore::TrainingData trainingData() {
    const auto folder = std::filesystem::temp_directory_path() / ("bench-train-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    MakeTinyCheckpoint::Options options;
    options.timestamps = false;
    std::ofstream(folder / "tokenizer.json") << MakeTinyCheckpoint::makeTokenizer(options).json;
    QuillmarkCore::TrainingData data(
        std::make_shared<const QuillmarkCore::WhisperTokenizer>(folder / "tokenizer.json"));
    std::filesystem::remove_all(folder);
    return data;
}

std::vector<QuillmarkCore::TrainingExample> examples(const QuillmarkCore::TrainingData& data,
                                                     const WhisperConfiguration& configuration, std::int64_t count) {
    torch::manual_seed(1);
    std::vector<QuillmarkCore::TrainingExample> list;
    for (std::int64_t i = 0; i < count; ++i) {
        std::vector<std::int64_t> tokens = data.prefix;
        const torch::Tensor text = torch::randint(0, configuration.vocabSize, {textTokens}, torch::kLong);
        tokens.insert(tokens.end(), text.data_ptr<std::int64_t>(), text.data_ptr<std::int64_t>() + textTokens);
        tokens.push_back(data.end);
        list.push_back({torch::randn({3000, configuration.numMelBins}).to(torch::kHalf), tokens, {}});
    }
    return list;
}

void runMode(const Settings& settings, bool decoderOnly, const QuillmarkCore::TrainingData& data,
             const std::vector<QuillmarkCore::TrainingExample>& clips, double productRate) {
    malloc_trim(0);
    Platform::ProcessMemory::resetPeak();
    std::printf("\n%s: rank %lld, batch %lld, accumulate %lld, %lld steps, %zu clips\n",
                decoderOnly ? "adapters on the decoder only" : "adapters on encoder and decoder",
                static_cast<long long>(rank), static_cast<long long>(settings.batch),
                static_cast<long long>(settings.accumulate), static_cast<long long>(settings.steps), clips.size());
    auto start = Clock::now();
    QuillmarkCore::WhisperModel model(settings.configuration);
    const torch::Generator generator = QuillmarkCore::makeEngineGenerator(0);
    const std::int64_t trainable = QuillmarkCore::LoRA::apply(model, rank, 2.0F * rank, 0.05F, decoderOnly, generator);
    model.setTrainingMemory({.generators = {generator}});
    std::printf("model built and adapted in %.1f s, %lld trainable parameters\n",
                std::chrono::duration<double>(Clock::now() - start).count(), static_cast<long long>(trainable));

    QuillmarkCore::TrainingOptions options;
    options.batch = settings.batch;
    options.accumulate = settings.accumulate;
    options.maxSteps = settings.steps;
    options.maxTokens = maxTokens;
    if (settings.memoryBudget) {
        // The plan budgets what the training adds to the model already resident.
        const double resident = static_cast<double>(Platform::ProcessMemory::statusBytes("VmRSS").value_or(0));
        options.memoryBudget = static_cast<std::uint64_t>(std::max(0.0, *settings.memoryBudget * 1e9 - resident));
    }
    std::vector<double> stepSeconds;
    auto stepStart = Clock::now();
    options.onStep = [&](std::int64_t step, std::int64_t total, float loss) {
        const auto now = Clock::now();
        stepSeconds.push_back(std::chrono::duration<double>(now - stepStart).count());
        stepStart = now;
        std::printf("  step %lld/%lld: %.2f s, loss %.4f\n", static_cast<long long>(step),
                    static_cast<long long>(total), stepSeconds.back(), static_cast<double>(loss));
        std::fflush(stdout);
    };
    start = Clock::now();
    stepStart = start;
    QuillmarkCore::train(model, clips, data, options, [](const std::string& line) {
        if (line.starts_with("memory plan")) {
            std::printf("%s\n", line.c_str());
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const TrainBench::TrainingShape shape{.configuration = settings.configuration,
                                          .frames = 3000,
                                          .tokens = maxTokens,
                                          .rank = rank,
                                          .decoderOnly = decoderOnly};
    const double examplesSeen = static_cast<double>(settings.steps * settings.batch * settings.accumulate);
    const double flops = examplesSeen * TrainBench::trainingFlops(shape);
    const double rate = flops / seconds / 1e9;
    double later = 0;
    for (std::size_t i = 1; i < stepSeconds.size(); ++i) {
        later += stepSeconds[i];
    }
    std::printf("seconds per optimiser step: %.2f", seconds / static_cast<double>(settings.steps));
    if (stepSeconds.size() > 1) {
        std::printf(" (%.2f without the first)", later / static_cast<double>(stepSeconds.size() - 1));
    }
    std::printf("\nexamples per second: %.3f\n", examplesSeen / seconds);
    std::printf("peak memory: %.2f GB\n", static_cast<double>(Platform::ProcessMemory::peakBytes().value_or(0)) / 1e9);
    std::printf("counted: %.1f GFLOP/s (%.1f TFLOP) = %.0f %% of the matrix-product rate (%.1f GFLOP/s)\n", rate,
                flops / 1e12, 100.0 * rate / productRate, productRate);
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    QuillmarkCore::mapLargeAllocationsDirectly();
    const auto probe =
        QuillmarkCore::ArrayLibrary::prepare([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    if (settings.threads > 0) {
        torch::set_num_threads(static_cast<int>(settings.threads));
    }
    const double productRate = QuillmarkCore::ArrayLibrary::matrixProductRate(2048, 3);
    const auto& c = settings.configuration;
    std::printf("threads: %d of %d usable cores\n", torch::get_num_threads(), probe.threads);
    std::printf("matrix product 2048: %.1f GFLOP/s\n", productRate);
    std::printf("model: %lld wide, %lld encoder and %lld decoder layers, %lld mel bins, vocabulary %lld\n",
                static_cast<long long>(c.dModel), static_cast<long long>(c.encoderLayers),
                static_cast<long long>(c.decoderLayers), static_cast<long long>(c.numMelBins),
                static_cast<long long>(c.vocabSize));

    const auto data = trainingData();
    const auto clips = examples(data, c, settings.steps * settings.batch * settings.accumulate);
    if (settings.mode != "decoder") {
        runMode(settings, false, data, clips, productRate);
    }
    if (settings.mode != "full") {
        runMode(settings, true, data, clips, productRate);
    }
    return 0;
}
