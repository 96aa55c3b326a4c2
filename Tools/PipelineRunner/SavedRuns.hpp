// The run folders of a runs folder as the command-line runner uses them: a run is found again by
// its configuration, so that running the same job twice resumes the unfinished run or reuses the
// finished one, and new runs are named like the application names them, so that it lists them too.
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

// A folder in `runs` that does not exist yet, named by the local time "yyyy-MM-dd HH-mm-ss", with
// " 2", " 3", ... appended while the name is taken. Creates nothing.
std::filesystem::path newRun(const std::filesystem::path& runs, std::chrono::system_clock::time_point now);

}  // namespace PipelineRunner
