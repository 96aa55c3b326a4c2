// What an evaluation run needs of a speech recogniser: one audio file in, one text out.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace FineTuneEvaluation {

class FileTranscriber {
public:
    virtual ~FileTranscriber() = default;

    // The recognised text of the whole audio file. Must accept several calls at once. Blocks.
    // Throws Platform::CancellationError when `stop` fires, and the recogniser's own errors.
    virtual std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop) const = 0;
};

}  // namespace FineTuneEvaluation
