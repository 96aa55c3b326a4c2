// The speech runtime: opens a runtime folder written by the export (the audio encoder's and the
// text decoder's program and weight blob file, the tokenizer) and recognises speech in audio files
// or 16 kHz samples on the CPU. It stands in for the on-device runtime the models were compiled
// for: the weights are read back from the runtime folder itself, so what the export wrote is what
// gets transcribed.
//
// One opened recognizer serves any number of concurrent calls. Heavy forward passes take turns on
// the machine's cores (each uses all of them), so concurrent calls never oversubscribe the CPU;
// their results equal those of the same calls made one after another.
#pragma once

#include <SpeechRuntime/DecodingOptions.hpp>
#include <SpeechRuntime/TranscriptionResult.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace SpeechRuntime {

// The two compiled models of a runtime folder that carry weights.
enum class RuntimeModel { audioEncoder, textDecoder };

// The folder name of a model inside a runtime folder: "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc".
std::string folderName(RuntimeModel model);

struct RecognizerConfiguration {
    std::filesystem::path modelFolder;  // the runtime folder
    // Where "tokenizer.json" is; the runtime folder when absent.
    std::optional<std::filesystem::path> tokenizerFolder;
    bool verbose = false;   // accepted; lines go to `log` in any case
    bool prewarm = true;    // accepted; loading decodes and checks every weight anyway
    bool load = true;       // load the models while constructing; otherwise call load() before use
    bool download = false;  // must stay off: models come from the folder only
    // Receives one English line at a time (loading times, skipped windows). May be empty.
    std::function<void(const std::string&)> log;
};

class SpeechRecognizer {
public:
    // Checks the configuration and, when `load` is set, loads the models (see load()).
    // Throws SpeechRuntimeError::unsupportedOption when `download` is set.
    explicit SpeechRecognizer(RecognizerConfiguration configuration);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Reads the runtime folder: the tokenizer, both models' weights decoded, checked against the
    // model's shape and held in half precision (about two bytes per weight), "config.json" (head
    // counts) and "generation_config.json" (alignment heads) when present. Blocks for the whole
    // read. Replaces models loaded earlier. Throws SpeechRuntimeError naming the missing file,
    // tensor or special token, and the export's ExportError for a damaged program text or weight
    // blob file.
    void load();

    // Drops the models. Calls already running finish with the models they started with; later
    // calls fail with SpeechRuntimeError::unloaded until load() is called again.
    void unload();

    bool loaded() const;

    // Recognises the whole audio file (any format the system decodes; all channels mixed into
    // one, loaded at once). Blocks. Throws the audio decoder's AudioError, SpeechRuntimeError
    // (unsupported option, unloaded) and Platform::CancellationError when `stop` fires; a stop is
    // honoured between windows and between decoding steps.
    std::vector<TranscriptionResult> transcribe(const std::filesystem::path& audioFile,
                                                const DecodingOptions& options, std::stop_token stop = {}) const;

    // Recognises mono 32-bit float samples at 16 kHz. One result per window, in time order.
    // Blocks; throws as above.
    std::vector<TranscriptionResult> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                std::stop_token stop = {}) const;

    // Bytes held by the loaded weights (0 when unloaded).
    std::size_t parameterBytes() const;

    // Decodes every weight of one model of a runtime folder the way load() does, keeping none of
    // them: a check that it can be opened. Blocks. Throws as load() does.
    static void warm(const std::filesystem::path& runtimeFolder, RuntimeModel model);

private:
    struct State;
    RecognizerConfiguration configuration_;
    std::shared_ptr<State> state_;
};

}  // namespace SpeechRuntime
