/*
 * Maps each stage to its text and back, and codes stages in JSON as those texts.
 */
#include "ClientFineTune/PipelineStage.hpp"

#include "Platform/Json.hpp"

namespace ClientFineTune {

std::string_view rawValue(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::data:
            return "data";
        case PipelineStage::training:
            return "training";
        case PipelineStage::export_:
            return "export";
        case PipelineStage::evaluation:
            return "evaluation";
        case PipelineStage::verdict:
            return "verdict";
    }
    // Reached only for a value outside the enumeration, which then reads as "data".
    return "data";
}

std::optional<PipelineStage> stageNamed(std::string_view text) {
    // A linear search over allStages, so only the five exact texts give a stage.
    for (const PipelineStage stage : allStages) {
        if (rawValue(stage) == text) {
            return stage;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, PipelineStage stage) { json = std::string(rawValue(stage)); }

void from_json(const nlohmann::json& json, PipelineStage& stage) {
    // A value that is not a string and an unknown text both throw the same error.
    const auto named = json.is_string() ? stageNamed(json.get<std::string>()) : std::nullopt;
    if (!named) {
        throw Platform::JsonError(
            "A stage must be one of the texts \"data\", \"training\", \"export\", "
            "\"evaluation\" and \"verdict\".");
    }
    stage = *named;
}

}  // namespace ClientFineTune
