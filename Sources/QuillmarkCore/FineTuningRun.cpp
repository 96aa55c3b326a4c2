// One fine-tuning run from a base checkpoint to a tuned checkpoint folder.
#include "QuillmarkCore/FineTuningRun.hpp"

#include <fmt/printf.h>
#include <malloc.h>

#include <system_error>

#include "Platform/Files.hpp"
#include "Platform/ProcessMemory.hpp"
#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/FineTuningError.hpp"
#include "QuillmarkCore/FineTuningExamples.hpp"
#include "QuillmarkCore/LargeAllocations.hpp"
#include "QuillmarkCore/LoRA.hpp"
#include "QuillmarkCore/Training.hpp"
#include "QuillmarkCore/TrainingRecord.hpp"
#include "QuillmarkCore/WhisperConfiguration.hpp"
#include "QuillmarkCore/WhisperModel.hpp"

namespace QuillmarkCore::FineTuning {
namespace {

// Hands the memory that the run's tensors freed back to the system, however the run ends, so a
// finished training does not leave gigabytes resident for the rest of the pipeline.
class ReleaseMemoryAtEnd {
public:
    ReleaseMemoryAtEnd() = default;
    // malloc_trim(0) asks glibc to hand free heap memory back to the system. Running it in the
    // destructor covers normal returns and exceptions alike.
    ~ReleaseMemoryAtEnd() { malloc_trim(0); }
    ReleaseMemoryAtEnd(const ReleaseMemoryAtEnd&) = delete;
    ReleaseMemoryAtEnd& operator=(const ReleaseMemoryAtEnd&) = delete;
};

// Copies each listed companion file that the base checkpoint has into the output folder. A file
// the source lacks is skipped without error.
void copyCompanions(const std::filesystem::path& source, const std::filesystem::path& output) {
    for (const std::string& name : companionFiles()) {
        const auto from = source / name;
        const auto to = output / name;
        std::error_code ignored;
        if (!std::filesystem::exists(from, ignored)) {
            continue;
        }
        // Any old copy is removed first because copy_file with default options fails when the
        // target exists. A failed removal is ignored here and then surfaces as the copy's error.
        std::filesystem::remove(to, ignored);
        std::error_code error;
        if (!std::filesystem::copy_file(from, to, error)) {
            throw Platform::FileError(fmt::format("Could not copy \"{}\" from the base checkpoint {} into {}: {}.",
                                                  name, source.string(), output.string(), error.message()));
        }
    }
}

void writeCheckpoint(WhisperModel& model, const std::filesystem::path& source, const std::filesystem::path& output,
                     const FineTuneSettings& settings, std::int64_t clips,
                     const std::map<std::string, nlohmann::json>& record) {
    LoRA::merge(model);
    const auto recordFile = output / TrainingRecord::fileName;
    std::error_code error;
    // The old record goes before anything else is written, so a folder whose save fails midway
    // never keeps a record of an earlier run. A record that is absent is no error.
    std::filesystem::remove(recordFile, error);
    if (error) {
        throw Platform::FileError(
            fmt::format("Could not remove the old training record {}: {}.", recordFile.string(), error.message()));
    }
    model.save(output, torch::kFloat);
    copyCompanions(source, output);
    // Written last and atomically, so a record in the folder means the weights and companion files
    // were written before it.
    Platform::Files::writeAtomically(recordFile,
                                     TrainingRecord::text(TrainingRecord::make(settings, source, clips, record)));
}

// Does the whole run. run() wraps it so that libtorch errors and the release of memory are handled
// in one place.
void runUnguarded(const std::filesystem::path& source, std::span<const ManifestRow> rows,
                  const std::filesystem::path& audioRoot, const std::filesystem::path& output,
                  const FineTuneSettings& settings, const std::map<std::string, nlohmann::json>& record, bool save,
                  const std::function<void(const std::string&)>& log,
                  const std::function<void(std::int64_t step, std::int64_t total, float loss)>& onStep,
                  const std::function<bool()>& shouldStop) {
    // Lets callees log unconditionally: lines are dropped when no log callback is given.
    const auto say = [&](const std::string& line) {
        if (log) {
            log(line);
        }
    };
    mapLargeAllocationsDirectly();
    // The peak is reset so that the figure logged after training covers this run only.
    Platform::ProcessMemory::resetPeak();
    // The adapters' initial values and dropout masks come from this generator alone.
    const torch::Generator generator = makeEngineGenerator(settings.seed);

    const std::int64_t positions = WhisperConfiguration::load(source).maxTargetPositions;
    // Checked before the examples are built, so an impossible limit fails before any clip is
    // decoded.
    if (settings.maxTokens > positions) {
        throw FineTuningError::tooManyTokens(settings.maxTokens, positions, source);
    }
    const TrainingSet set = examples(rows, audioRoot, source, settings.maxTokens, say, shouldStop);
    const auto model = WhisperModel::load(source, torch::kFloat);
    // Alpha is twice the rank, so rank 32 gives alpha 64. The returned trainable count is logged
    // as a share of all parameters.
    const std::int64_t trainable = LoRA::apply(*model, settings.rank, static_cast<float>(2 * settings.rank),
                                               settings.dropout, settings.decoderOnly, generator);
    // The adapters' dropout draws from the generator on every forward pass; a recomputed layer must
    // draw the same numbers again. How many layers are recomputed is the training's memory plan.
    model->setTrainingMemory({.generators = {generator}});
    std::int64_t all = 0;
    for (const auto& parameter : model->parameters()) {
        all += parameter.numel();
    }
    say(fmt::sprintf("trainable params: %d || all params: %d || trainable%%: %.4f", trainable, all,
                     static_cast<double>(trainable) * 100.0 / static_cast<double>(all)));

    TrainingOptions options;
    options.epochs = settings.epochs;
    options.batch = settings.batch;
    options.accumulate = settings.accumulate;
    options.learningRate = settings.learningRate;
    options.maxSteps = settings.maxSteps;
    options.maxTokens = settings.maxTokens;
    options.seed = settings.seed;
    options.onStep = onStep;
    options.shouldStop = shouldStop;
    train(*model, set.examples, set.data, options, say);

    // value_or(0) logs 0.0 GB when the process's peak cannot be read.
    say(fmt::sprintf("peak memory %.1f GB", static_cast<double>(Platform::ProcessMemory::peakBytes().value_or(0)) / 1e9));
    // Without save, the trained model is discarded and nothing is written to the output folder.
    if (!save) {
        return;
    }
    writeCheckpoint(*model, source, output, settings, static_cast<std::int64_t>(set.examples.size()), record);
    say("saved " + output.string());
}

}  // namespace

// A function-local static is built once on first call, thread-safely since C++11, and lives until
// the program ends.
const std::vector<std::string>& companionFiles() {
    static const std::vector<std::string> names = {
        "config.json",
        "tokenizer.json",
        "tokenizer_config.json",
        "vocab.json",
        "merges.txt",
        "added_tokens.json",
        "special_tokens_map.json",
        "normalizer.json",
        "preprocessor_config.json",
        "generation_config.json",
    };
    return names;
}

void run(const std::filesystem::path& source, std::span<const ManifestRow> rows, const std::filesystem::path& audioRoot,
         const std::filesystem::path& output, const FineTuneSettings& settings,
         const std::map<std::string, nlohmann::json>& record, bool save,
         const std::function<void(const std::string&)>& log,
         const std::function<void(std::int64_t step, std::int64_t total, float loss)>& onStep,
         const std::function<bool()>& shouldStop) {
    // Declared outside the try, so memory is also trimmed when the translated error propagates.
    const ReleaseMemoryAtEnd releaseMemory;
    try {
        runUnguarded(source, rows, audioRoot, output, settings, record, save, log, onStep, shouldStop);
    } catch (const c10::Error& error) {
        // Only c10::Error is translated here; any other exception passes through unchanged.
        throw FineTuningError::arrayLibrary(error.msg());
    }
}

}  // namespace QuillmarkCore::FineTuning
