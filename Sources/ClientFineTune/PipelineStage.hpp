// The five stages of a fine-tuning run, in the order a run goes through them. Each stage's text is
// its name; the running screen draws one row per stage in this order.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace ClientFineTune {

// `export_` carries the text "export" (the plain word is reserved in C++).
enum class PipelineStage { data, training, export_, evaluation, verdict };

inline constexpr std::array allStages{PipelineStage::data, PipelineStage::training, PipelineStage::export_,
                                      PipelineStage::evaluation, PipelineStage::verdict};

// "data", "training", "export", "evaluation" or "verdict".
std::string_view rawValue(PipelineStage stage);

// The stage whose text is exactly `text` (case-sensitive); no value for any other text.
std::optional<PipelineStage> stageNamed(std::string_view text);

// A stage is written as its text; reading any other value throws Platform::JsonError.
void to_json(nlohmann::json& json, PipelineStage stage);
void from_json(const nlohmann::json& json, PipelineStage& stage);

}  // namespace ClientFineTune
