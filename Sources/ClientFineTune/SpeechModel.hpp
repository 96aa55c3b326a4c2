// What the pipeline needs of one opened runtime folder: whole clips transcribed for the checks,
// timed words for aligning long plain transcripts, and an explicit release of its models. The run
// opens models through PipelineServices, so tests can stand in for the speech runtime.
#pragma once

#include <FineTuneData/WordTimestamper.hpp>
#include <FineTuneEvaluation/FileTranscriber.hpp>
#include <filesystem>
#include <memory>

namespace ClientFineTune {

class SpeechModel : public FineTuneEvaluation::FileTranscriber, public FineTuneData::WordTimestamper {
public:
    // Drops the models; later calls fail. Never throws.
    virtual void unload() = 0;
};

// The real speech runtime of a runtime folder (FineTuneEvaluation::Transcriber). Blocks while
// loading; throws the runtime's errors.
std::unique_ptr<SpeechModel> openRuntime(const std::filesystem::path& runtime);

}  // namespace ClientFineTune
