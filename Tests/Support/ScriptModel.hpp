// Test models for the speech runtime. A "script" checkpoint has weights built so that greedy
// decoding emits a given text whatever the audio: each decoder position carries the embedding of
// the token it must predict, and one cross-attention head of the decoder looks at a fixed stretch
// of the window for each token, so word timings spread the text evenly over `spreadSeconds`. All
// values are few and exactly representable in half precision, so they survive the template's
// palettized and sparse encodings unchanged.
#pragma once

#include <QuillmarkCore/WhisperConfiguration.hpp>

#include <filesystem>
#include <string>

namespace ScriptModel {

struct Options {
    std::string text;             // what the decoder emits after the prompt
    double spreadSeconds = 10.0;  // the tokens' attention covers 0 ... spreadSeconds of a window
    bool silent = false;          // emit the end of text at once (and no-speech after the start)
};

// Writes "config.json", "tokenizer.json", "generation_config.json" and "model.safetensors" into
// the folder and returns the configuration.
QuillmarkCore::WhisperConfiguration write(const std::filesystem::path& folder, const Options& options);

// A small random checkpoint (the tiny-checkpoint tool's), with the encoder width the template
// needs, for round trips.
QuillmarkCore::WhisperConfiguration writeRandom(const std::filesystem::path& folder, std::uint64_t seed);

}  // namespace ScriptModel
