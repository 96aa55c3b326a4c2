/*
 * Reads and changes the runs and inputs folders without keeping state. Paths are compared as text
 * made by standardized, so "." and ".." are resolved and links are not followed. saved lists and
 * parses every run each time it is called. deleteRun and removeUnusedInputs both go through
 * removeIfUnused, which calls saved again to see whether any unfinished run still uses an input
 * before removing it.
 */
#include "OrvelinFineTune/Model/RunStore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ClientFineTune/RunFolderName.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "Platform/Files.hpp"
#include "Platform/Unicode.hpp"
#include "Platform/Uuid.hpp"

namespace OrvelinFineTune::RunStore {
namespace {

namespace fs = std::filesystem;

// The path with "." and ".." resolved as text and no trailing "/"; links are not looked at.
std::string standardized(const fs::path& path) {
    // lexically_normal leaves a trailing separator, so "/d/runs/./a/" becomes "/d/runs/a/". The
    // loop strips that separator. The size check keeps "/" whole.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// True for a path that names an entry directly inside `folder` (not the folder, nothing deeper).
bool isDirectEntry(const fs::path& path, const fs::path& folder) {
    // Example: "/d/runs/a/" gives the name "a" and the parent "/d/runs". The runs folder itself
    // gives the parent "/d", so it is not a direct entry.
    const fs::path entry(standardized(path));
    const std::string name = entry.filename().string();
    return !name.empty() && name != "." && name != ".." && standardized(entry.parent_path()) == standardized(folder);
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    // If the folder cannot be opened, or an error comes partway through, the entries found so far
    // are returned.
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        found.push_back(it->path());
    }
    return found;
}

// True for anything at the path, a dangling link included.
bool entryExists(const fs::path& path) {
    std::error_code ignored;
    // symlink_status does not follow the link, so a dangling link still counts as present.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::optional<SavedRun> savedRun(const fs::path& folder) {
    try {
        // Any exception while reading leaves the entry out of the list, untouched.
        auto configuration = ClientFineTune::PipelineConfiguration::read(folder / "configuration.json");
        std::error_code ignored;
        // exists with an error code gives false on failure, so a run whose report cannot be
        // checked counts as unfinished.
        return SavedRun{folder, std::move(configuration), fs::exists(folder / "report.json", ignored)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path root() { return Paths::runs(); }

fs::path inputsDirectory() { return Paths::inputs(); }

std::vector<SavedRun> saved() {
    std::vector<SavedRun> runs;
    for (const fs::path& entry : entries(root())) {
        if (auto run = savedRun(entry)) {
            runs.push_back(std::move(*run));
        }
    }
    // Sorts descending by name. Folder names from newRun start with the time, so a greater name is
    // newer.
    std::sort(runs.begin(), runs.end(), [](const SavedRun& a, const SavedRun& b) {
        return Platform::Unicode::compareCanonically(a.folder.filename().string(), b.folder.filename().string()) > 0;
    });
    return runs;
}

std::optional<SavedRun> saved(const fs::path& folder) {
    const std::string wanted = standardized(folder);
    for (SavedRun& run : saved()) {
        if (standardized(run.folder) == wanted) {
            return std::move(run);
        }
    }
    return std::nullopt;
}

fs::path newRun() { return newRun(std::chrono::system_clock::now()); }

fs::path newRun(std::chrono::system_clock::time_point now) { return ClientFineTune::newRunFolder(root(), now); }

fs::path newInput(const fs::path& archive) {
    // For "a/b.zip/" the filename is empty, so the name comes from "a/b.zip" and the stem is "b".
    const fs::path named = archive.has_filename() ? archive : archive.parent_path();
    std::string stem = named.stem().string();
    // A name such as ".zip" is its own stem and would start the folder name with a dot.
    if (stem.empty() || stem.front() == '.') {
        stem = "архив";
    }
    return inputsDirectory() / (stem + "-" + Platform::newUuid().substr(0, 8));
}

std::optional<fs::path> unpackedInput(std::string_view path) {
    const fs::path inputs = inputsDirectory();
    const fs::path folder(standardized(inputs));
    const fs::path given(standardized(fs::path(path)));
    if (!given.is_absolute()) {
        return std::nullopt;
    }
    // Steps through the inputs folder's components alongside the given path. With inputs
    // "/d/inputs", the path "/d/inputs/x-1/a.wav" leaves `inside` at "x-1", and the result is
    // inputs/"x-1".
    auto inside = given.begin();
    for (const fs::path& component : folder) {
        if (inside == given.end() || *inside != component) {
            return std::nullopt;
        }
        ++inside;
    }
    if (inside == given.end()) {
        return std::nullopt;
    }
    return inputs / *inside;
}

std::optional<fs::path> unpackedInput(const ClientFineTune::PipelineConfiguration& configuration) {
    return unpackedInput(configuration.input);
}

bool liesIn(std::string_view path, const fs::path& folder) {
    const std::string given = standardized(fs::path(path));
    const std::string container = standardized(folder);
    // The added "/" keeps "/d/inputs/a-10" from lying in "/d/inputs/a-1".
    return given == container || given.starts_with(container + "/");
}

void deleteRun(const SavedRun& run, const std::optional<fs::path>& keeping) {
    if (!isDirectEntry(run.folder, root())) {
        throw Platform::FileError("Could not delete " + run.folder.string() +
                                  ": it is not a folder of the runs folder " + root().string() + ".");
    }
    // remove_all reports no error for a missing path, so the absence is checked here to report it.
    if (!entryExists(run.folder)) {
        throw fs::filesystem_error("Could not delete the run folder", run.folder,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    fs::remove_all(run.folder, error);
    if (error) {
        throw fs::filesystem_error("Could not delete the run folder", run.folder, error);
    }
    // The run folder is already gone here, so saved in removeIfUnused no longer counts this run as
    // a user of its own input.
    if (const auto input = unpackedInput(run.configuration)) {
        removeIfUnused(*input, keeping);
    }
}

void removeIfUnused(const fs::path& folder, const std::optional<fs::path>& keeping) {
    try {
        if (!isDirectEntry(folder, inputsDirectory())) {
            return;
        }
        if (keeping && liesIn(keeping->string(), folder)) {
            return;
        }
        // Only unfinished runs keep an input. An input used only by finished runs is removed.
        for (const SavedRun& run : saved()) {
            if (!run.finished && liesIn(run.configuration.input, folder)) {
                return;
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } catch (const std::exception&) {
        // Left for the next occasion, like any folder that cannot be removed.
    }
}

void removeUnusedInputs(InstanceGuard& guard) {
    // When another instance may be reading an input, or the lock could not be taken, the whole
    // sweep is skipped.
    if (guard.othersRunning()) {
        return;
    }
    for (const fs::path& entry : entries(inputsDirectory())) {
        removeIfUnused(entry, std::nullopt);
    }
}

std::optional<std::int64_t> freeSpace() {
    const fs::path runs = root();
    std::error_code error;
    // space needs an existing path on the volume.
    fs::create_directories(runs, error);
    const fs::space_info space = fs::space(runs, error);
    // space sets unknown fields to the maximum unsigned value.
    if (error || space.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    // Clamped so a huge unsigned value still fits the signed result.
    return static_cast<std::int64_t>(
        std::min<std::uintmax_t>(space.available, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace OrvelinFineTune::RunStore
