// Fixed prefixes of the speech runtime's error cases.
#include <SpeechRuntime/SpeechRuntimeError.hpp>

namespace SpeechRuntime {
namespace {

// The error message is this prefix followed by the caller's text.
std::string prefix(SpeechRuntimeError::Case errorCase) {
    switch (errorCase) {
        case SpeechRuntimeError::Case::missingFile:
            return "Runtime file missing: ";
        case SpeechRuntimeError::Case::invalidRuntime:
            return "Invalid runtime: ";
        case SpeechRuntimeError::Case::missingTensor:
            return "Runtime tensor missing: ";
        case SpeechRuntimeError::Case::missingSpecialToken:
            return "Tokenizer lacks the special token ";
        case SpeechRuntimeError::Case::unsupportedOption:
            return "Unsupported decoding option: ";
        case SpeechRuntimeError::Case::unloaded:
            return "The runtime is unloaded: ";
    }
    // Reached only for a value outside the listed cases, which gets an empty prefix.
    return {};
}

}  // namespace

// Alongside the full message, the case and the bare text are kept separately.
SpeechRuntimeError::SpeechRuntimeError(Case errorCase, std::string text)
    : std::runtime_error(prefix(errorCase) + text), case_(errorCase), text_(std::move(text)) {}

}  // namespace SpeechRuntime
