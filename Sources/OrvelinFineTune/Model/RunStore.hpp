// The application's view of its two working folders (see Paths.hpp): the runs folder, one folder
// per fine-tuning run, and the inputs folder, one folder per unpacked ZIP archive. It names new run
// and input folders, lists the saved runs with their configurations, deletes a run together with an
// unpacked input nothing else needs, and removes unpacked inputs no unfinished run uses.
//
// A saved run is a direct entry of the runs folder whose "configuration.json" reads as a
// configuration; it is finished once "report.json" exists in it. A run uses an unpacked input when
// its configuration's `input` path lies in that input's folder (the check folder does not count).
//
// No state is kept: every call reads the disk afresh, may run on any thread and blocks on the file
// system. Removals never follow links (a link is removed, never what it points to) and never touch
// anything but a direct entry of the runs or inputs folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ClientFineTune/PipelineConfiguration.hpp"

namespace OrvelinFineTune {

class InstanceGuard;

namespace RunStore {

struct SavedRun {
    std::filesystem::path folder;  // as listed from the runs folder; the run's identity
    ClientFineTune::PipelineConfiguration configuration;
    bool finished = false;  // "report.json" existed when the list was read

    // Two records are the same run when their folders are equal.
    bool operator==(const SavedRun& other) const { return folder == other.folder; }
};

std::filesystem::path root();             // the runs folder
std::filesystem::path inputsDirectory();  // the inputs folder

// The saved runs, newest first (by folder name, compared as text). A runs folder that cannot be
// listed gives none; an entry without a readable configuration is left out and left alone.
std::vector<SavedRun> saved();
// The saved run whose folder is `folder` (compared after resolving "." and ".."); none otherwise.
std::optional<SavedRun> saved(const std::filesystem::path& folder);

// A run folder that does not exist yet, named by the local time "yyyy-MM-dd HH-mm-ss" with a
// Gregorian calendar and ASCII digits whatever the user's locale; " 2", " 3", ... is appended while
// the name is taken. Creates nothing.
std::filesystem::path newRun();
std::filesystem::path newRun(std::chrono::system_clock::time_point now);

// A new folder for unpacking `archive`: the archive's name without its extension (or "архив" when
// that is empty or begins with "."), "-" and 8 random upper-case hexadecimal digits. Creates nothing.
std::filesystem::path newInput(const std::filesystem::path& archive);

// The first-level folder of the inputs folder that holds `path` (an absolute path text; "." and ".."
// are resolved first); none for the inputs folder itself or a path outside it.
std::optional<std::filesystem::path> unpackedInput(std::string_view path);
// The same for a configuration's `input`.
std::optional<std::filesystem::path> unpackedInput(const ClientFineTune::PipelineConfiguration& configuration);

// True when `path`, with "." and ".." resolved, is `folder` or lies below it; case counts, and a
// sibling whose name only begins with the folder's name does not lie in it.
bool liesIn(std::string_view path, const std::filesystem::path& folder);

// Removes the run's folder, then its unpacked input unless `keeping` lies in it or an unfinished
// run uses it. Throws std::filesystem::filesystem_error when the run folder cannot be removed
// (also when it is gone already) and Platform::FileError when `run.folder` is not a direct entry of
// the runs folder; then nothing else is touched. Errors about the input are ignored.
void deleteRun(const SavedRun& run, const std::optional<std::filesystem::path>& keeping);

// Removes `folder`, a direct entry of the inputs folder, unless `keeping` lies in it or an
// unfinished saved run uses it. Anything else, and every failure, leaves it alone; never throws.
void removeIfUnused(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& keeping);

// Removes every entry of the inputs folder that no unfinished run uses, unless another instance of
// the application is running (it may be reading one of them). Never throws.
void removeUnusedInputs(InstanceGuard& guard);

// Bytes free for the user on the volume of the runs folder, which is created first (a failure to
// create it is ignored); none when the system does not say.
std::optional<std::int64_t> freeSpace();

}  // namespace RunStore
}  // namespace OrvelinFineTune
