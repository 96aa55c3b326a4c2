// The one error of the speech runtime: opening a runtime folder, checking decoding options and
// recognising audio. Each case carries one text; what() gives the case's fixed English prefix
// followed by that text, so the message can be shown or logged as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace SpeechRuntime {

class SpeechRuntimeError : public std::runtime_error {
public:
    enum class Case {
        missingFile,          // "Runtime file missing: " + path
        invalidRuntime,       // "Invalid runtime: " + what is wrong
        missingTensor,        // "Runtime tensor missing: " + checkpoint tensor name
        missingSpecialToken,  // "Tokenizer lacks the special token " + token
        unsupportedOption,    // "Unsupported decoding option: " + option and value
        unloaded,             // "The runtime is unloaded: " + what was asked
    };

    SpeechRuntimeError(Case errorCase, std::string text);

    static SpeechRuntimeError missingFile(std::string text) { return {Case::missingFile, std::move(text)}; }
    static SpeechRuntimeError invalidRuntime(std::string text) { return {Case::invalidRuntime, std::move(text)}; }
    static SpeechRuntimeError missingTensor(std::string text) { return {Case::missingTensor, std::move(text)}; }
    static SpeechRuntimeError missingSpecialToken(std::string text) {
        return {Case::missingSpecialToken, std::move(text)};
    }
    static SpeechRuntimeError unsupportedOption(std::string text) {
        return {Case::unsupportedOption, std::move(text)};
    }
    static SpeechRuntimeError unloaded(std::string text) { return {Case::unloaded, std::move(text)}; }

    Case errorCase() const { return case_; }
    // The text the case carries, without the prefix.
    const std::string& text() const { return text_; }

private:
    Case case_;
    std::string text_;
};

}  // namespace SpeechRuntime
