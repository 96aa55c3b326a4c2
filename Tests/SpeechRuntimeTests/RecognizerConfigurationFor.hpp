// The recognizer configuration of a runtime folder with every other setting at its default.
#pragma once

#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <filesystem>

inline SpeechRuntime::RecognizerConfiguration configurationFor(const std::filesystem::path& runtimeFolder) {
    SpeechRuntime::RecognizerConfiguration configuration;
    configuration.modelFolder = runtimeFolder;
    return configuration;
}
