// The generated inputs of the end-to-end runs: a client input of synthetic Russian speech with
// subtitles (and one long plain-text recording), a resource pack, a script checkpoint and the
// runtime made from it, and a configuration that trains only a few small steps; and the controlled
// checks that take a finished run onto the accepted path.
#pragma once

#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/PipelineConfiguration.hpp>
#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <Platform/Files.hpp>
#include <SyntheticData/ClientInputGenerator.hpp>
#include <SyntheticData/ResourcePackGenerator.hpp>
#include <filesystem>
#include <functional>
#include <string>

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

// Rewrites one result file with the hypothesis `hear` gives for each of its lines.
inline void rewrite(const std::filesystem::path& file,
                    const std::function<std::string(const FineTuneEvaluation::TranscribedClip&)>& hear) {
    std::string text;
    for (FineTuneEvaluation::TranscribedClip clip : ClientFineTune::FineTunePipeline::read(file)) {
        clip.hypothesis = hear(clip);
        clip.error.reset();
        text += clip.line() + "\n";
    }
    Platform::Files::writeAtomically(file, text);
}

// A random base model cannot win honestly, so the accepted path takes controlled hypotheses in the
// result files of a finished run: the tuned model hears the client's clips right, the base model
// wrong, and both hear the guard and silence sets alike. Running the folder again then accepts.
inline void hearClientRight(const std::filesystem::path& results) {
    const auto wrong = [](const FineTuneEvaluation::TranscribedClip&) { return std::string("совсем не то"); };
    const auto right = [](const FineTuneEvaluation::TranscribedClip& clip) { return clip.reference; };
    rewrite(results / "base-held-out.jsonl", wrong);
    rewrite(results / "tuned-held-out.jsonl", right);
    for (const char* set : {"guard", "silence-test"}) {
        rewrite(results / (std::string("base-") + set + ".jsonl"), right);
        rewrite(results / (std::string("tuned-") + set + ".jsonl"), right);
    }
}

}  // namespace EndToEndInputs
