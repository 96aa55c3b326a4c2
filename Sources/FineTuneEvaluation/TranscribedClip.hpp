// One line of an evaluation result file: what a model heard for one clip, or why it heard nothing.
#pragma once

#include <FineTuneData/ScoredClip.hpp>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace FineTuneEvaluation {

struct TranscribedClip {
    std::string sampleID;              // the clip record's id
    std::string reference;             // the clip record's text
    std::string hypothesis;            // the recognised text; empty when recognition failed
    std::string split;                 // the clip record's kind, or "" when it has none
    std::optional<std::string> error;  // the failure's text when recognition failed

    bool operator==(const TranscribedClip&) const = default;

    // Scores the hypothesis against the reference (a failed clip scores as an empty hypothesis).
    FineTuneData::ScoredClip scored() const;

    // The result line without its line feed: compact, keys sorted, "/" not escaped, "error" left
    // out when absent.
    std::string line() const;

    // Decodes one result line. No value when it is not a JSON object or lacks one of the four
    // string keys (or has a key of the wrong type).
    static std::optional<TranscribedClip> decode(std::string_view line);
};

void to_json(nlohmann::json& json, const TranscribedClip& clip);
// Requires "sampleID", "reference", "hypothesis" and "split" as strings; "error" is optional.
// Throws Platform::JsonError naming the key.
void from_json(const nlohmann::json& json, TranscribedClip& clip);

}  // namespace FineTuneEvaluation
