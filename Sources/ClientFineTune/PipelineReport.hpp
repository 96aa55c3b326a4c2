// What a finished run returns and stores as "report.json" in its run folder: the dataset summary,
// the verdict, where the tuned runtime is, how long training took and, once written, where the
// model package is.
//
// The file is one JSON object keyed by the field names, pretty-printed with sorted keys and "/"
// unescaped; "trainingMinutes" and "package" are left out when absent. Reading requires "data",
// "verdict" and "runtime"; a value of the wrong type fails the whole read.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/Verdict.hpp"

namespace ClientFineTune {

struct PipelineReport {
    FineTuneData::ClientDataset::Summary data;  // the data stage's summary
    FineTuneData::Verdict verdict;              // the evaluation's decision
    std::string runtime;                        // path of the tuned runtime folder ("runtime" in the run folder)
    std::optional<double> trainingMinutes;      // wall-clock minutes of training; none when it was skipped
    std::optional<std::string> package;         // path of the written model package; none until packed

    // Writes the file: pretty, keys sorted, "/" unescaped, replaced atomically (parent folders
    // created). Blocks. Throws Platform::JsonError when a number is not finite (nothing is
    // written) and Platform::FileError when the file cannot be written (an earlier file stays whole).
    void write(const std::filesystem::path& file) const;

    // Reads a "report.json". Blocks. Throws Platform::FileError when the file cannot be read and
    // Platform::JsonError when it is not a report by the rules above.
    static PipelineReport read(const std::filesystem::path& file);

    bool operator==(const PipelineReport&) const = default;
};

void to_json(nlohmann::json& json, const PipelineReport& report);
// Absent or null "trainingMinutes" and "package" read as none; nothing is defaulted or derived.
void from_json(const nlohmann::json& json, PipelineReport& report);

}  // namespace ClientFineTune
