// One transcribed clip's word errors against its reference, and the pooled word error rate of
// many clips.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData {

struct ScoredClip {
    std::string id;
    std::int64_t errors = 0;           // word edit distance between reference and hypothesis
    std::int64_t referenceWords = 0;   // normalised reference words
    std::int64_t hypothesisWords = 0;  // normalised hypothesis words
    bool digits = false;               // the reference or the hypothesis contains a digit

    ScoredClip() = default;
    ScoredClip(std::string clipId, std::int64_t errorCount, std::int64_t referenceCount,
               std::int64_t hypothesisCount, bool hasDigits);
    // Scores the hypothesis against the reference with the normalised words of both texts.
    ScoredClip(std::string clipId, std::string_view reference, std::string_view hypothesis);

    // At least 8 reference words, and the hypothesis has fewer than 0.6 or more than 1.4 times as many.
    bool broken() const;
    // No reference words but a non-empty hypothesis.
    bool hallucinated() const;
    // Reference words but an empty hypothesis.
    bool dropped() const;

    // All fields equal; ids compared under canonical equivalence.
    bool operator==(const ScoredClip& other) const;
};

// 100 × summed errors ÷ summed reference words; no value for an empty list or no reference words.
std::optional<double> wer(const std::vector<ScoredClip>& clips);

// JSON object with exactly "id", "errors", "referenceWords", "hypothesisWords", "digits";
// reading requires all five and throws Platform::JsonError otherwise.
void to_json(nlohmann::json& json, const ScoredClip& clip);
void from_json(const nlohmann::json& json, ScoredClip& clip);

}  // namespace FineTuneData
