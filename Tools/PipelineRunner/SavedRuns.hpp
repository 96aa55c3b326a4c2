// The run folders of a runs folder as the command-line runner uses them: a run is found again by
// its configuration, so that running the same job twice resumes the unfinished run or reuses the
// finished one.
#pragma once

#include <ClientFineTune/PipelineConfiguration.hpp>
#include <chrono>
#include <filesystem>
#include <optional>

namespace PipelineRunner {

struct SavedRun {
    std::filesystem::path folder;
    bool finished = false;  // "report.json" exists
};

// The newest run (by folder name) directly in `runs` whose "configuration.json" reads as
// `configuration` apart from its run folder; none when there is no such run or `runs` does not
// exist. Folders without a readable configuration are skipped. Blocks (reads the configurations).
std::optional<SavedRun> findRun(const std::filesystem::path& runs,
                                const ClientFineTune::PipelineConfiguration& configuration);

}  // namespace PipelineRunner
