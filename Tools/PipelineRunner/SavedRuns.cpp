#include "PipelineRunner/SavedRuns.hpp"

#include <fmt/format.h>

#include <ctime>
#include <exception>
#include <string>
#include <system_error>

namespace PipelineRunner {

namespace fs = std::filesystem;

std::optional<SavedRun> findRun(const fs::path& runs, const ClientFineTune::PipelineConfiguration& configuration) {
    std::optional<SavedRun> found;
    std::error_code error;
    for (fs::directory_iterator entry(runs, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path folder = entry->path();
        if (found && folder.filename().string() <= found->folder.filename().string()) {
            continue;
        }
        try {
            ClientFineTune::PipelineConfiguration saved =
                ClientFineTune::PipelineConfiguration::read(folder / "configuration.json");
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

fs::path newRun(const fs::path& runs, std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::string name = fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    fs::path folder = runs / name;
    std::error_code error;
    for (int number = 2; fs::exists(fs::symlink_status(folder, error)); ++number) {
        folder = runs / fmt::format("{} {}", name, number);
    }
    return folder;
}

}  // namespace PipelineRunner
