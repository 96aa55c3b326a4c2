/*
 * Finds and validates a run's resource folders. The three-path constructor checks each required
 * file through a table of member pointers. The folder constructor reads "resources.json", resolves
 * the three paths against the folder and delegates to the three-path constructor. `locate` tries
 * the application resources and then the setting's folder, keeps the latest failure as an
 * exception_ptr, and turns to the data installer only when it has a manifest. The JSON functions
 * map the description to three required string keys.
 */
#include "FineTuneData/FineTuneResources.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "FineTuneData/DataInstaller.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace FineTuneData {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view descriptionFile = "resources.json";

// One required entry: the title shown to the user, a pointer to the member path it lies under, and
// the name below that path.
struct Required {
    const char* title;
    fs::path FineTuneResources::*location;
    const char* item;
};

// Order matters: the constructor throws for the first missing entry, so pack files are reported
// before checkpoint and runtime files.
const std::array<Required, 6> required = {{
    {"набор ресурсов", &FineTuneResources::pack, "mix.jsonl"},
    {"набор ресурсов", &FineTuneResources::pack, "guard.jsonl"},
    {"чекпойнт исходной модели", &FineTuneResources::baseCheckpoint, "model.safetensors"},
    {"чекпойнт исходной модели", &FineTuneResources::baseCheckpoint, "tokenizer.json"},
    {"Core ML модель", &FineTuneResources::baseRuntime, "AudioEncoder.mlmodelc"},
    {"Core ML модель", &FineTuneResources::baseRuntime, "TextDecoder.mlmodelc"},
}};

// A folder written as "base-checkpoint/" is the folder "base-checkpoint": callers take its last
// component as the folder's name.
fs::path withoutTrailingSeparators(fs::path path) {
    // Example: "/a/b/" has an empty filename, and its parent "/a/b" has the filename "b". The
    // has_relative_path guard stops at a root such as "/", whose parent is itself.
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

fs::path resolved(const fs::path& folder, const std::string& path) {
    return withoutTrailingSeparators(path.starts_with('/') ? fs::path(path) : folder / path);
}

FineTuneResources::Description readDescription(const fs::path& folder) {
    std::string text;
    try {
        text = Platform::Files::read(folder / descriptionFile);
    } catch (const Platform::FileError&) {
        // Only a failed read becomes noDescription; malformed JSON or missing keys propagate as
        // Platform::Json errors.
        throw FineTuneResources::Problem::noDescription(folder);
    }
    return Platform::Json::parse(text).get<FineTuneResources::Description>();
}

}  // namespace

FineTuneResources::Problem::Problem(Case c, std::string message) : std::runtime_error(std::move(message)), which(c) {}

FineTuneResources::Problem FineTuneResources::Problem::noDescription(const fs::path& folder) {
    Problem p(Case::noDescription, "В папке " + folder.string() + " нет файла resources.json.");
    p.path = folder;
    return p;
}

FineTuneResources::Problem FineTuneResources::Problem::missing(std::string title, const fs::path& file) {
    Problem p(Case::missing, "Не найден " + title + ": " + file.string() + ".");
    p.title = std::move(title);
    p.path = file;
    return p;
}

FineTuneResources::Problem FineTuneResources::Problem::noData() {
    return Problem(Case::noData, "Данные для обучения не загружены.");
}

FineTuneResources::FineTuneResources(fs::path folderPath, fs::path packPath, fs::path baseCheckpointPath,
                                     fs::path baseRuntimePath)
    : folder(std::move(folderPath)),
      pack(std::move(packPath)),
      baseCheckpoint(std::move(baseCheckpointPath)),
      baseRuntime(std::move(baseRuntimePath)) {
    for (const Required& r : required) {
        // `this->*r.location` selects pack, baseCheckpoint or baseRuntime of this object; an error
        // while checking counts as not existing.
        const fs::path item = this->*r.location / r.item;
        std::error_code ec;
        if (!fs::exists(item, ec)) {
            throw Problem::missing(r.title, item);
        }
    }
}

FineTuneResources::FineTuneResources(const fs::path& folderPath)
    : FineTuneResources(folderPath, readDescription(folderPath)) {}

FineTuneResources::FineTuneResources(const fs::path& folderPath, const Description& description)
    : FineTuneResources(folderPath, resolved(folderPath, description.pack),
                        resolved(folderPath, description.baseCheckpoint), resolved(folderPath, description.baseRuntime)) {}

FineTuneResources::Located FineTuneResources::locate(const Places& places, const DataInstaller& data) {
    std::vector<fs::path> candidates;
    if (places.applicationResources) {
        candidates.push_back(*places.applicationResources / "FineTuneResources");
    }
    if (places.resourcesFolder) {
        candidates.push_back(*places.resourcesFolder);
    }
    std::exception_ptr lastError =
        std::make_exception_ptr(Problem::noDescription(candidates.empty() ? fs::path("/") : candidates.back()));
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) {
            continue;
        }
        try {
            return FineTuneResources(candidate);
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    if (!data.manifest()) {
        return lastError;
    }
    if (!data.isComplete()) {
        return std::make_exception_ptr(Problem::noData());
    }
    try {
        return data.resources();
    } catch (...) {
        return std::current_exception();
    }
}

void to_json(nlohmann::json& out, const FineTuneResources::Description& description) {
    out = {{"pack", description.pack},
           {"baseCheckpoint", description.baseCheckpoint},
           {"baseRuntime", description.baseRuntime}};
}

void from_json(const nlohmann::json& in, FineTuneResources::Description& description) {
    description.pack = Platform::Json::requiredString(in, "pack");
    description.baseCheckpoint = Platform::Json::requiredString(in, "baseCheckpoint");
    description.baseRuntime = Platform::Json::requiredString(in, "baseRuntime");
}

}  // namespace FineTuneData
