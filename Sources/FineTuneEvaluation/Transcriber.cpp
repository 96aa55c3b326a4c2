/*
 * Wraps one loaded speech recogniser: the constructor loads it from the runtime folder, both
 * transcription calls decode with the same options and then flatten the results through
 * RecognizedText, and unload and the static warm handle the models.
 */
#include <FineTuneEvaluation/Transcriber.hpp>

#include <FineTuneEvaluation/RecognizedText.hpp>
#include <Platform/CancellationError.hpp>
#include <SpeechRuntime/SpeechRecognizer.hpp>

namespace FineTuneEvaluation {

Transcriber::Transcriber(std::filesystem::path runtime, std::function<void(const std::string&)> log)
    : runtime_(std::move(runtime)) {
    // Models and tokenizer both come from the runtime folder and download is off, so nothing is
    // fetched; with load and prewarm on, the constructor blocks while loading.
    SpeechRuntime::RecognizerConfiguration configuration;
    configuration.modelFolder = runtime_;
    configuration.tokenizerFolder = runtime_;
    configuration.verbose = false;
    configuration.prewarm = true;
    configuration.load = true;
    configuration.download = false;
    configuration.log = std::move(log);
    recognizer_ = std::make_unique<SpeechRuntime::SpeechRecognizer>(std::move(configuration));
}

// Defined here, where SpeechRecognizer is a complete type, as unique_ptr's deleter requires.
Transcriber::~Transcriber() = default;

SpeechRuntime::DecodingOptions Transcriber::decodingOptions() {
    // Fields are set or reset explicitly rather than left at the struct's defaults, so every call
    // builds identical options.
    SpeechRuntime::DecodingOptions options;
    options.verbose = false;
    options.task = SpeechRuntime::DecodingTask::transcribe;
    options.language = "ru";
    options.temperature = 0.0;
    options.temperatureIncrementOnFallback = 0.2;
    // With a fallback count of 0, decoding stays at temperature 0.
    options.temperatureFallbackCount = 0;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.detectLanguage.reset();
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    options.wordTimestamps = true;
    options.maxInitialTimestamp.reset();
    options.maxWindowSeek.reset();
    options.clipTimestamps.clear();
    options.windowClipTime = 0.0;
    options.promptTokens.reset();
    options.prefixTokens.reset();
    options.suppressBlank = false;
    options.suppressTokens.reset();
    options.compressionRatioThreshold = 2.4;
    options.logProbThreshold = -1.0;
    options.firstTokenLogProbThreshold = -1.5;
    options.noSpeechThreshold = 0.6;
    options.concurrentWorkerCount.reset();
    options.chunkingStrategy = SpeechRuntime::ChunkingStrategy::voiceActivity;
    return options;
}

std::string Transcriber::transcribe(const std::filesystem::path& audioFile, std::stop_token stop) const {
    auto results = recognizer_->transcribe(audioFile, decodingOptions(), stop);
    // Checked again after the runtime returns, so a stop that fired during recognition ends in
    // CancellationError rather than in a returned text.
    Platform::checkCancellation(stop);
    return RecognizedText::text(results);
}

std::vector<FineTuneData::TimedWord> Transcriber::words(std::span<const float> samples, std::stop_token stop) {
    auto results = recognizer_->transcribe(samples, decodingOptions(), stop);
    Platform::checkCancellation(stop);
    return RecognizedText::words(results);
}

void Transcriber::unload() {
    recognizer_->unload();
}

void Transcriber::warm(const std::filesystem::path& runtime) {
    // Encoder first, then decoder; an exception from the encoder leaves the decoder unwarmed.
    SpeechRuntime::SpeechRecognizer::warm(runtime, SpeechRuntime::RuntimeModel::audioEncoder);
    SpeechRuntime::SpeechRecognizer::warm(runtime, SpeechRuntime::RuntimeModel::textDecoder);
}

}  // namespace FineTuneEvaluation
