// Everything one fine-tuning run needs: where the client's recordings, the resource data and the
// run folder are, and the numbers the dataset builder, the engine and the verdict use. A run stores
// it as "configuration.json" in its run folder so that it can be resumed, listed and shown later.
//
// The file is one JSON object keyed by the field names, pretty-printed with sorted keys and "/"
// unescaped. Reading accepts older and partial files: the five paths are required, every other key
// may be missing or null and then takes its default; a value of the wrong type fails the whole read.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "FineTuneData/RunPreferences.hpp"
#include "FineTuneData/Verdict.hpp"
#include "QuillmarkCore/FineTuneSettings.hpp"

namespace ClientFineTune {

struct PipelineConfiguration {
    std::string input;                        // training input: a folder, a ZIP archive or a clip manifest
    std::optional<std::string> heldOutInput;  // separate check recordings (folder or ZIP); none: split off the input
    std::string pack;                         // resource pack folder
    std::string baseCheckpoint;               // base checkpoint folder
    std::string baseRuntime;                  // installed base runtime folder
    std::string work;                         // the run folder
    double heldOutShare = 0.15;               // share of the input's duration held out without a check folder
    double mixPerClip = 0.2;                  // general-speech clips added per training clip
    double silenceShare = 0;                  // share of silent clips in training
    bool maskDigits = true;                   // clips mark digit words to be left out of the loss
    bool maskEdgesOfGivenClips = true;        // whole short clips with a plain text mark their edge words
    QuillmarkCore::FineTuneSettings training;
    FineTuneData::Verdict::Rules rules;
    FineTuneData::RunPreferences preferences;

    // Every field at its default and empty paths; reading a file fills it.
    PipelineConfiguration() = default;

    // The five paths as given, no check folder, every other field at its default, then `apply`
    // of the preferences. Touches nothing on disk.
    PipelineConfiguration(std::string inputPath, std::string packFolder, std::string baseCheckpointFolder,
                          std::string baseRuntimeFolder, std::string workFolder,
                          const FineTuneData::RunPreferences& userPreferences);

    // Stores the preferences and copies from their values, and from nothing else: `mixPerClip`,
    // `maskDigits`, the learning rate and epochs of `training`, and the whole `rules`.
    void apply(const FineTuneData::RunPreferences& userPreferences);

    // Writes the file: pretty, keys sorted, "/" unescaped, replaced atomically (parent folders
    // created). Blocks. Throws Platform::JsonError when a number is not finite (nothing is
    // written) and Platform::FileError when the file cannot be written (an earlier file stays whole).
    void write(const std::filesystem::path& file) const;

    // Reads a "configuration.json". Blocks. Throws Platform::FileError when the file cannot be read
    // and Platform::JsonError when it is not a configuration by the rules above.
    static PipelineConfiguration read(const std::filesystem::path& file);

    bool operator==(const PipelineConfiguration&) const = default;
};

// Every field under its own name; "heldOutInput" is left out when absent.
void to_json(nlohmann::json& json, const PipelineConfiguration& configuration);
// Strict reading as described at the top. When "rules" is missing, null or lacks a
// "judgesDigitClips" flag, that flag becomes true exactly when the preferences' numbers are
// learnClient; a flag that is saved stands whatever the preferences say.
void from_json(const nlohmann::json& json, PipelineConfiguration& configuration);

}  // namespace ClientFineTune
