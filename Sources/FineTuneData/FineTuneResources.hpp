// Where a run's resource data lies: the resource pack, the base checkpoint and the base runtime.
// A value exists only once every file a run cannot do without was found. It comes from a resources
// folder described by "resources.json" or from the parts the data installer put into the data
// store; `locate` decides which place wins.
//
// "resources.json" holds three texts, "pack", "baseCheckpoint" and "baseRuntime": a path that
// begins with "/" is taken as it stands, any other is appended to the folder holding the file
// (parent components and links are not resolved); trailing "/" are dropped, so the last component
// is the folder's own name. Other keys are ignored.
#pragma once

#include <exception>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace FineTuneData {

class DataInstaller;

struct FineTuneResources {
    // Why resources cannot be used. what() is the fixed Russian message shown to the user.
    class Problem : public std::runtime_error {
    public:
        enum class Case { noDescription, missing, noData };

        // A resources folder without a readable "resources.json".
        static Problem noDescription(const std::filesystem::path& folder);
        // A required file or folder that does not exist; `title` says whose it is.
        static Problem missing(std::string title, const std::filesystem::path& file);
        // No resources folder and no (complete) installed data.
        static Problem noData();

        Case which;
        std::string title;           // missing
        std::filesystem::path path;  // noDescription: the folder; missing: the file

        bool operator==(const Problem& other) const {
            return which == other.which && title == other.title && path == other.path;
        }

    private:
        Problem(Case c, std::string message);
    };

    // The content of "resources.json".
    struct Description {
        std::string pack;
        std::string baseCheckpoint;
        std::string baseRuntime;
        bool operator==(const Description&) const = default;
    };

    // Where `locate` looks, besides the installed data.
    struct Places {
        // The application's own resources folder (the one beside the installed program that also
        // holds "FineTuneData.json"); its subfolder "FineTuneResources" is tried first.
        std::optional<std::filesystem::path> applicationResources;
        // The folder the `resourcesFolder` setting names, tried second.
        std::optional<std::filesystem::path> resourcesFolder;
    };

    // Resources or the error that explains why there are none.
    using Located = std::variant<FineTuneResources, std::exception_ptr>;

    std::filesystem::path folder;  // the resources folder, or the data store's root
    std::filesystem::path pack;
    std::filesystem::path baseCheckpoint;
    std::filesystem::path baseRuntime;

    // Checks, in this order, pack/"mix.jsonl", pack/"guard.jsonl", baseCheckpoint/"model.safetensors",
    // baseCheckpoint/"tokenizer.json", baseRuntime/"AudioEncoder.mlmodelc" and
    // baseRuntime/"TextDecoder.mlmodelc", and throws Problem::missing for the first that does not
    // exist. Blocks (file-system checks only).
    FineTuneResources(std::filesystem::path folder, std::filesystem::path pack, std::filesystem::path baseCheckpoint,
                      std::filesystem::path baseRuntime);

    // Reads `folder`/"resources.json" and checks what it names, as above. Throws Problem::noDescription
    // when the file cannot be read, Platform::JsonError when it is no description, Problem::missing.
    explicit FineTuneResources(const std::filesystem::path& folder);

    bool operator==(const FineTuneResources&) const = default;

    // The resources of the first place that works: the application's resources, then the
    // resources folder of the setting (a place that does not exist is skipped), then, when the
    // installer has a manifest, the installed data (Problem::noData while parts are missing).
    // Without a manifest the error of the last place tried is the result (Problem::noDescription of
    // the last place, or of "/" when there is none). Never throws; reads the installer, so it runs
    // on the installer's owner thread.
    static Located locate(const Places& places, const DataInstaller& data);

private:
    FineTuneResources(const std::filesystem::path& folder, const Description& description);
};

void to_json(nlohmann::json& json, const FineTuneResources::Description& description);
void from_json(const nlohmann::json& json, FineTuneResources::Description& description);

}  // namespace FineTuneData
