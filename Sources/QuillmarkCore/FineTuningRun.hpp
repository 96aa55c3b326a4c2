// One fine-tuning run: from a base Whisper checkpoint folder and the rows of a clip manifest to a
// tuned checkpoint folder. The run builds the training examples, wraps the base model in LoRA
// adapters, trains them, and when asked to save, merges them into the weights and writes the
// folder: "model.safetensors", the base checkpoint's companion files, and last "TRAINING.json",
// whose presence marks a finished checkpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "QuillmarkCore/FineTuneSettings.hpp"
#include "QuillmarkCore/ManifestRow.hpp"

namespace QuillmarkCore::FineTuning {

// The base checkpoint's files besides the weights that a tuned checkpoint carries, in the order
// they are copied.
const std::vector<std::string>& companionFiles();

// Trains LoRA adapters (settings.rank, alpha 2 × rank, settings.dropout, on the decoder only with
// settings.decoderOnly) on `rows`, whose audio paths are relative to `audioRoot`, over the base
// checkpoint `source` loaded in 32-bit float. Logs, one line at a time: the three example lines,
// "trainable params: %d || all params: %d || trainable%: %.4f", the training loop's memory plan (when
// the encoder has adapters) and progress lines,
// "peak memory %.1f GB" (the process's peak resident memory since the run began, decimal GB) and,
// after saving, "saved <output>".
//
// With `save`, merges the adapters and writes into `output` (created when needed):
// "model.safetensors" (32-bit float, the base checkpoint's tensor names), then a byte copy of each
// companion file the base folder has (replacing one already in `output`), then "TRAINING.json"
// (TrainingRecord with `record` merged in). Other files in `output` are left alone. A stale
// "TRAINING.json" is removed before the weights are written, so the file is only ever present
// beside the weights and companions it describes. Without `save`, nothing is written.
//
// onStep and shouldStop go to the training loop; shouldStop is also polled before each clip's
// features are computed. Blocks for the whole run on the calling thread, which also calls the
// callbacks. Throws Platform::CancellationError when stopped (nothing is written then), and passes
// on the first error of reading the checkpoint, the tokenizer or a clip's audio (before training),
// and of writing the folder (Platform::FileError for the companions and "TRAINING.json",
// CheckpointError for the weights). Throws FineTuningError (tooManyTokens) before any clip is read
// when settings.maxTokens exceeds the checkpoint's decoder positions, and FineTuningError
// (outOfMemory, arrayLibrary) for a failure inside the array library.
//
// As many adapted encoder layers are recomputed in the backward pass as the memory available when
// the training starts requires (see train and EncoderMemoryPlan). The run fixes the process's heap
// to hand large freed blocks back to the system at once (see mapLargeAllocationsDirectly).
void run(const std::filesystem::path& source, std::span<const ManifestRow> rows, const std::filesystem::path& audioRoot,
         const std::filesystem::path& output, const FineTuneSettings& settings,
         const std::map<std::string, nlohmann::json>& record, bool save,
         const std::function<void(const std::string&)>& log,
         const std::function<void(std::int64_t step, std::int64_t total, float loss)>& onStep = {},
         const std::function<bool()>& shouldStop = {});

}  // namespace QuillmarkCore::FineTuning
