// The one place the system drives the speech runtime: a runtime folder opened once, then whole
// audio files turned into one text each (evaluation runs) and samples into timed words (aligning
// long plain transcripts). Every call decodes the same way: Russian, greedy at temperature 0
// without fallback, word timings on. One transcriber serves several calls at once.
#pragma once

#include <FineTuneData/WordTimestamper.hpp>
#include <FineTuneEvaluation/FileTranscriber.hpp>
#include <SpeechRuntime/DecodingOptions.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace SpeechRuntime {
class SpeechRecognizer;
}

namespace FineTuneEvaluation {

class Transcriber : public FileTranscriber, public FineTuneData::WordTimestamper {
public:
    // The decoding mode's name, part of the file names of cached results.
    static constexpr std::string_view decodingLabel = "greedy";

    // Opens the runtime folder and loads its models, tokenizer and settings from the folder only.
    // Blocks while loading. The runtime's errors (SpeechRuntime::SpeechRuntimeError, the export's
    // DarrowvaneCore::ExportError for damaged weights) pass through unchanged.
    explicit Transcriber(std::filesystem::path runtime, std::function<void(const std::string&)> log = {});
    ~Transcriber() override;
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    const std::filesystem::path& runtime() const { return runtime_; }

    // The recognised text of the whole file (all channels mixed into one). Blocks. Throws the
    // runtime's and the audio decoder's errors, Platform::CancellationError when `stop` fires.
    std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop = {}) const override;

    // The recognised words of 16 kHz mono samples, ordered by start. Blocks; throws as above.
    std::vector<FineTuneData::TimedWord> words(std::span<const float> samples, std::stop_token stop = {}) override;

    // Drops the runtime's models; later calls fail with the runtime's "unloaded" error.
    void unload();

    // Loads "AudioEncoder.mlmodelc" and then "TextDecoder.mlmodelc" of the runtime folder once and
    // drops them; the first failure stops it and passes through. Blocks.
    static void warm(const std::filesystem::path& runtime);

    // The options every call decodes with.
    static SpeechRuntime::DecodingOptions decodingOptions();

private:
    std::filesystem::path runtime_;
    std::unique_ptr<SpeechRuntime::SpeechRecognizer> recognizer_;
};

}  // namespace FineTuneEvaluation
