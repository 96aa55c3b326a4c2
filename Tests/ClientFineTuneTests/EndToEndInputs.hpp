// The generated inputs of the end-to-end runs: a client input of synthetic Russian speech with
// subtitles (and one long plain-text recording), a resource pack, a script checkpoint and the
// runtime made from it, and a configuration that trains only a few small steps.
#pragma once

#include <ClientFineTune/PipelineConfiguration.hpp>
#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <SyntheticData/ClientInputGenerator.hpp>
#include <SyntheticData/ResourcePackGenerator.hpp>
#include <filesystem>

#include "../Support/ScriptModel.hpp"

namespace EndToEndInputs {

// Writes "input", "pack", "base-checkpoint" and "base-runtime" into the folder.
inline void make(const std::filesystem::path& folder) {
    SyntheticData::makeClientInput(folder / "input", {.sessions = 6, .sentencesPerRecording = 16, .longSentences = 12});
    SyntheticData::makeResourcePack(folder / "pack", {.mixClips = 20, .guardClips = 6, .silenceTestClips = 4});
    ScriptModel::write(folder / "base-checkpoint", {.text = "Привет, мир.", .spreadSeconds = 2.0});
    DarrowvaneCore::TemplateRuntimeGenerator::generate({folder / "base-checkpoint", folder / "base-runtime", 4, {}});
}

// A run of those inputs in the run folder `work`.
inline ClientFineTune::PipelineConfiguration configuration(const std::filesystem::path& folder,
                                                           const std::filesystem::path& work) {
    ClientFineTune::PipelineConfiguration configuration((folder / "input").string(), (folder / "pack").string(),
                                                        (folder / "base-checkpoint").string(),
                                                        (folder / "base-runtime").string(), work.string(), {});
    configuration.training.maxSteps = 2;
    configuration.training.batch = 2;
    configuration.training.accumulate = 1;
    configuration.training.rank = 4;
    return configuration;
}

}  // namespace EndToEndInputs
