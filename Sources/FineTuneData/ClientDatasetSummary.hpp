// The counts and hours of one dataset build and its English notes. The pipeline stores it as
// "summary.json" in the run's data folder and embeds it in the run's report.
#pragma once

#include "FineTuneData/ClientDataset.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FineTuneData {

struct ClientDataset::Summary {
    std::int64_t recordings = 0;                       // client recordings used
    std::optional<std::int64_t> skippedRecordings;     // left out (audio or text unreadable); absent while none
    std::int64_t clientClips = 0;                      // client clips made, held-out and training together
    double clientHours = 0;
    std::int64_t alignedWords = 0;                     // words of aligned or time-carried texts that reached clips
    std::int64_t transcriptWords = 0;                  // all words of those texts
    std::int64_t trainClips = 0;
    double trainHours = 0;
    std::int64_t heldOutClips = 0;
    double heldOutHours = 0;
    std::int64_t mixClips = 0;                         // general-speech clips mixed into training
    std::int64_t silentTrainClips = 0;
    std::int64_t silenceTestClips = 0;
    std::vector<std::string> notes;                    // remarks of the build, in order

    bool operator==(const Summary&) const = default;
};

// Every field under its own name; "skippedRecordings" only when present. Reading requires every
// other key with a value of its type and throws Platform::JsonError otherwise.
void to_json(nlohmann::json& json, const ClientDataset::Summary& summary);
void from_json(const nlohmann::json& json, ClientDataset::Summary& summary);

}  // namespace FineTuneData
