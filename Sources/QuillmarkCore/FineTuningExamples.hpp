// The first step of a fine-tuning run: the training examples of a clip manifest's rows, built from
// the base checkpoint's tokenizer and mel-bin count.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
#pragma once

#include "QuillmarkCore/ManifestRow.hpp"
#include "QuillmarkCore/TrainingData.hpp"
#include "QuillmarkCore/TrainingExample.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace QuillmarkCore {

struct TrainingSet {
    TrainingData data;                      // the checkpoint tokenizer's prompt and end token
    std::vector<TrainingExample> examples;  // one per row, in row order
};

namespace FineTuning {

// One example per row: the audio at audioRoot / row.audioFilepath (always taken as relative to
// audioRoot), its log-mel features in half precision, and the row's token sequence cut to maxTokens
// ids with the masked positions below maxTokens. Then logs three lines:
//   "<n> transcripts truncated to <maxTokens> tokens"
//   "<n> target tokens masked (clip edges, digits)"
//   "<n> clips, features in <s> s, longest <n> tokens"
// Blocks (decodes every clip). Polls `shouldStop`, when given, before each row and throws
// Platform::CancellationError when it returns true. Throws the tokenizer's errors for
// source / "tokenizer.json", Platform::FileError or Platform::JsonError for source / "config.json",
// TrainingDataError when the tokenizer lacks a prompt or end token, and FineTuneData::AudioError
// for the first row whose audio can't be decoded; no row is skipped.
TrainingSet examples(std::span<const ManifestRow> rows, const std::filesystem::path& audioRoot,
                     const std::filesystem::path& source, std::int64_t maxTokens,
                     const std::function<void(const std::string&)>& log, const std::function<bool()>& shouldStop = {});

}  // namespace FineTuning

}  // namespace QuillmarkCore
