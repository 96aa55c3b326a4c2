// Base model against candidate model on the same clips: both pooled word error rates and a
// paired bootstrap interval for their difference, in word-error-rate points (negative when the
// candidate makes fewer errors).
#pragma once

#include "FineTuneData/ScoredClip.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace FineTuneData {

struct PairedComparison {
    std::int64_t clips = 0;     // compared pairs
    double baseWER = 0;         // percent
    double candidateWER = 0;    // percent
    double difference = 0;      // candidateWER - baseWER, points
    double low = 0;             // 2.5th percentile of the bootstrap difference, points
    double high = 0;            // 97.5th percentile of the bootstrap difference, points

    bool operator==(const PairedComparison&) const = default;

    // Pairs base clips with the first candidate clip of the same id, keeps pairs whose base clip
    // has reference words, and resamples them `iterations` times from a generator seeded with
    // `seed`. No value when nothing can be compared or when fewer than 2 iterations are asked
    // (the percentile positions would not exist).
    static std::optional<PairedComparison> compare(const std::vector<ScoredClip>& base,
                                                   const std::vector<ScoredClip>& candidate,
                                                   std::int64_t iterations, std::uint64_t seed);
};

// JSON object with exactly "clips", "baseWER", "candidateWER", "difference", "low", "high";
// reading requires all six and throws Platform::JsonError otherwise.
void to_json(nlohmann::json& json, const PairedComparison& comparison);
void from_json(const nlohmann::json& json, PairedComparison& comparison);

}  // namespace FineTuneData
