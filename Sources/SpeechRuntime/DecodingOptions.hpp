// How the speech runtime decodes: the full set of knobs a Whisper decoding loop is usually driven
// with. This runtime implements one mode of it: greedy decoding at temperature 0 without fallback,
// a prefilled prompt of start, language, task and no-timestamps tokens, no-speech skipping, and
// optional word timings from cross-attention. Every option is checked before decoding starts; a
// value outside that mode is refused with SpeechRuntimeError::unsupportedOption rather than being
// half honoured. The defaults are the values the mode uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SpeechRuntime {

enum class DecodingTask { transcribe, translate };

// How audio longer than one 30 s window is cut.
enum class ChunkingStrategy {
    none,           // consecutive 30 s windows
    voiceActivity,  // windows of at most 30 s cut in the pauses between speech
};

struct DecodingOptions {
    bool verbose = false;  // accepted; the runtime reports through its log callback only
    DecodingTask task = DecodingTask::transcribe;  // transcribe only
    // Language code whose token "<|code|>" the tokenizer holds. Required: detection is not offered.
    std::optional<std::string> language = "ru";
    double temperature = 0.0;  // 0 only: greedy decoding
    double temperatureIncrementOnFallback = 0.2;  // any value; there is no fallback to use it
    int temperatureFallbackCount = 0;             // 0 only
    int sampleLength = 224;  // tokens sampled per window at most; 1 up to what the model's positions allow
    int topK = 5;            // at least 1; greedy decoding takes the best token whatever it is
    bool usePrefillPrompt = true;            // on only
    std::optional<bool> detectLanguage;      // absent or false
    bool skipSpecialTokens = true;           // on only: texts never carry special tokens
    bool withoutTimestamps = true;           // on only: no timestamp tokens are decoded
    bool wordTimestamps = false;             // word timings from the alignment heads
    std::optional<double> maxInitialTimestamp;  // absent only (it constrains timestamp tokens)
    std::optional<double> maxWindowSeek;        // absent only
    std::vector<double> clipTimestamps;         // empty only
    double windowClipTime = 0.0;                // 0 only
    std::optional<std::vector<std::int64_t>> promptTokens;  // absent only
    std::optional<std::vector<std::int64_t>> prefixTokens;  // absent only
    bool suppressBlank = false;                             // off only
    std::optional<std::vector<std::int64_t>> suppressTokens;  // absent only
    // Thresholds. Without fallback only the no-speech rule uses two of them: a window whose
    // no-speech probability is above noSpeechThreshold and whose average log-probability is at or
    // below logProbThreshold gives no segment. The other two are accepted and have no effect.
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbThreshold = -1.0;
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    std::optional<double> noSpeechThreshold = 0.6;
    // Accepted; one call decodes its windows one after another, and concurrent calls share the
    // machine's cores (see SpeechRecognizer).
    std::optional<int> concurrentWorkerCount;
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::voiceActivity;
};

// Throws SpeechRuntimeError::unsupportedOption naming the first option whose value this runtime
// does not implement. `maxSampleLength` is the most tokens the model can sample after its prompt.
void checkSupported(const DecodingOptions& options, int maxSampleLength);

}  // namespace SpeechRuntime
