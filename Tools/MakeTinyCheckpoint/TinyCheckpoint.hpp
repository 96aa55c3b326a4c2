// Writes a small Whisper checkpoint folder for tests and demos: "config.json", "model.safetensors"
// with seeded random weights, and "tokenizer.json", a small byte-level BPE tokenizer that carries
// Whisper's special tokens (end of text, start of transcript, the language and task tokens,
// no-speech, no-timestamps and, unless turned off, the timestamp tokens "<|0.00|>" ... "<|30.00|>").
// The same seed and options always give the same bytes.
#pragma once

#include "QuillmarkCore/WhisperConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MakeTinyCheckpoint {

struct Options {
    // Every field but vocabSize is used as given; vocabSize is set from the tokenizer written
    // (or from tokenRows).
    // The defaults keep the encoder width (1280) and mel bins (128) of the base model.
    QuillmarkCore::WhisperConfiguration configuration{
        .dModel = 1280,
        .encoderLayers = 1,
        .encoderAttentionHeads = 20,
        .encoderFfnDim = 1280,
        .decoderLayers = 1,
        .decoderAttentionHeads = 20,
        .decoderFfnDim = 1280,
        .numMelBins = 128,
        .maxSourcePositions = 1500,
        .maxTargetPositions = 448,
        .vocabSize = 0,
    };
    std::uint64_t seed = 0;
    std::string dtype = "F16";   // "F16" or "F32"
    int merges = 200;            // merge rules learned from the built-in text
    bool timestamps = true;      // add the 1501 timestamp tokens
    // Rows of the token table (vocab_size) when more than the tokenizer's vocabulary, so a model
    // can have the real model's 51866-row table; the extra rows belong to no token.
    std::int64_t tokenRows = 0;
};

// The shape of the real base model (1280 wide, 20 heads, 5120-wide feed-forward layers, 128 mel bins,
// a 51866-row token table) with the given numbers of layers, for benchmarks at full size.
inline QuillmarkCore::WhisperConfiguration baseModelShape(std::int64_t encoderLayers = 32, std::int64_t decoderLayers = 4) {
    return {.dModel = 1280,
            .encoderLayers = encoderLayers,
            .encoderAttentionHeads = 20,
            .encoderFfnDim = 5120,
            .decoderLayers = decoderLayers,
            .decoderAttentionHeads = 20,
            .decoderFfnDim = 5120,
            .numMelBins = 128,
            .maxSourcePositions = 1500,
            .maxTargetPositions = 448,
            .vocabSize = 51866};
}

// The tokenizer.json text of the options' tokenizer and its vocabulary size.
struct TokenizerFile {
    std::string json;
    std::int64_t vocabularySize = 0;
};
TokenizerFile makeTokenizer(const Options& options);

// Writes the three files into `folder` (created when missing; existing files are replaced) and
// returns the configuration written. Throws std::invalid_argument for an unusable configuration
// or dtype, and the platform's file errors when the folder cannot be written.
QuillmarkCore::WhisperConfiguration write(const std::filesystem::path& folder, const Options& options);

}  // namespace MakeTinyCheckpoint
