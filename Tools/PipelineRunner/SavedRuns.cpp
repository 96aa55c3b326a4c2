/*
 * Searches a runs folder for a run with the same configuration. It reads each subfolder's
 * configuration.json and keeps the matching folder whose name sorts last, noting whether that run
 * has a report.json.
 */
#include "PipelineRunner/SavedRuns.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace PipelineRunner {

namespace fs = std::filesystem;

std::optional<SavedRun> findRun(const fs::path& runs, const ClientFineTune::PipelineConfiguration& configuration) {
    std::optional<SavedRun> found;
    std::error_code error;
    // The error_code form of the iterator means a missing or unreadable runs folder ends the loop
    // with no result instead of throwing.
    for (fs::directory_iterator entry(runs, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path folder = entry->path();
        // Folders whose names sort at or below the current match are skipped before their
        // configuration is read. Names are compared as strings, so "b" sorts after "a10".
        if (found && folder.filename().string() <= found->folder.filename().string()) {
            continue;
        }
        try {
            ClientFineTune::PipelineConfiguration saved =
                ClientFineTune::PipelineConfiguration::read(folder / "configuration.json");
            // The work folder is copied from the query so that the comparison ignores where each
            // run lives.
            saved.work = configuration.work;
            if (saved == configuration) {
                found = SavedRun{folder, fs::exists(folder / "report.json")};
            }
        } catch (const std::exception&) {
            // Not a run of ours, or one whose configuration was damaged: it is left alone.
        }
    }
    return found;
}

}  // namespace PipelineRunner
