// "TRAINING.json", the record a fine-tuning run writes last into the tuned checkpoint folder: the
// run's settings in snake-case keys, the base checkpoint and the number of clips, plus the
// caller's own entries. Its presence marks a finished checkpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "QuillmarkCore/FineTuneSettings.hpp"

namespace QuillmarkCore::TrainingRecord {

// The record's file name inside the tuned checkpoint folder.
inline constexpr const char* fileName = "TRAINING.json";

// The object: "tool" ("quillmark"), "source" (the base folder's path), "clips", "epochs", "batch",
// "accumulate", "lr", "rank", "dropout", "decoder_only", "max_steps" (null when absent),
// "max_tokens" and "seed", then every entry of `extra`, which replaces a built-in entry of the
// same key. The two single-precision settings are written with their shortest decimal form.
nlohmann::json make(const FineTuneSettings& settings, const std::filesystem::path& source, std::int64_t clips,
                    const std::map<std::string, nlohmann::json>& extra);

// The file's text: keys sorted, indented by two spaces, a line feed at the end, and every "/"
// written as "\/".
std::string text(const nlohmann::json& record);

}  // namespace QuillmarkCore::TrainingRecord
