// The check that decoding options stay within the mode this runtime implements.
#include <SpeechRuntime/DecodingOptions.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <fmt/format.h>

namespace SpeechRuntime {
namespace {

// Marked [[noreturn]], so each check below throws the unsupported-option error carrying its text
// and needs no return after it.
[[noreturn]] void refuse(const std::string& text) { throw SpeechRuntimeError::unsupportedOption(text); }

}  // namespace

// Options are checked in a fixed order, and the first unsupported one throws. Passing every check
// returns without a value.
void checkSupported(const DecodingOptions& options, int maxSampleLength) {
    if (options.task != DecodingTask::transcribe) {
        refuse("task translate (only transcription is implemented)");
    }
    // A language is required and must be non-empty, because it cannot be detected.
    if (!options.language || options.language->empty()) {
        refuse("no language (language detection is not implemented; give a language code)");
    }
    // An unset detectLanguage counts as off.
    if (options.detectLanguage.value_or(false)) {
        refuse("detectLanguage on (language detection is not implemented)");
    }
    // Only an exact temperature of 0.0 passes.
    if (options.temperature != 0.0) {
        refuse(fmt::format("temperature {} (only greedy decoding at temperature 0 is implemented)", options.temperature));
    }
    if (options.temperatureFallbackCount != 0) {
        refuse(fmt::format("temperatureFallbackCount {} (temperature fallback is not implemented)",
                           options.temperatureFallbackCount));
    }
    // The inclusive range is 1 to maxSampleLength, so both 0 and maxSampleLength + 1 are refused.
    if (options.sampleLength < 1 || options.sampleLength > maxSampleLength) {
        refuse(fmt::format("sampleLength {} (this model samples 1 to {} tokens per window)", options.sampleLength,
                           maxSampleLength));
    }
    if (options.topK < 1) {
        refuse(fmt::format("topK {} (at least 1)", options.topK));
    }
    if (!options.usePrefillPrompt) {
        refuse("usePrefillPrompt off (the prompt is always prefilled)");
    }
    if (!options.skipSpecialTokens) {
        refuse("skipSpecialTokens off (texts never carry special tokens)");
    }
    if (!options.withoutTimestamps) {
        refuse("withoutTimestamps off (timestamp tokens are not decoded)");
    }
    // This option is refused whenever it is set at all, whatever its value.
    if (options.maxInitialTimestamp) {
        refuse("maxInitialTimestamp (timestamp tokens are not decoded)");
    }
    if (options.maxWindowSeek) {
        refuse("maxWindowSeek (windows always cover the whole audio)");
    }
    if (!options.clipTimestamps.empty()) {
        refuse("clipTimestamps (windows always cover the whole audio)");
    }
    if (options.windowClipTime != 0.0) {
        refuse(fmt::format("windowClipTime {} (windows are never clipped)", options.windowClipTime));
    }
    if (options.promptTokens) {
        refuse("promptTokens (previous-text prompts are not implemented)");
    }
    if (options.prefixTokens) {
        refuse("prefixTokens (forced prefixes are not implemented)");
    }
    if (options.suppressBlank) {
        refuse("suppressBlank on (blank suppression is not implemented)");
    }
    if (options.suppressTokens) {
        refuse("suppressTokens (token suppression lists are not implemented)");
    }
    // An unset worker count passes, and so do zero and any positive count. Only negative counts
    // are refused.
    if (options.concurrentWorkerCount && *options.concurrentWorkerCount < 0) {
        refuse(fmt::format("concurrentWorkerCount {} (0 or more)", *options.concurrentWorkerCount));
    }
}

}  // namespace SpeechRuntime
