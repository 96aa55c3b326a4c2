// A small Whisper checkpoint folder for the engine's tests, written by the fixture tool: 32 wide,
// two encoder layers, a few decoder layers, 12 mel bins, a byte-level tokenizer with Whisper's
// special tokens and without timestamp tokens.
#pragma once

#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"

#include <filesystem>
#include <string>

inline QuillmarkCore::WhisperConfiguration writeSmallCheckpoint(const std::filesystem::path& folder,
                                                                std::int64_t decoderLayers = 2,
                                                                std::string dtype = "F32") {
    MakeTinyCheckpoint::Options options;
    options.configuration = {
        .dModel = 32,
        .encoderLayers = 2,
        .encoderAttentionHeads = 4,
        .encoderFfnDim = 48,
        .decoderLayers = decoderLayers,
        .decoderAttentionHeads = 2,
        .decoderFfnDim = 40,
        .numMelBins = 12,
        .maxSourcePositions = 30,
        .maxTargetPositions = 16,
        .vocabSize = 0,
    };
    options.dtype = std::move(dtype);
    options.merges = 20;
    options.timestamps = false;
    options.seed = 7;
    return MakeTinyCheckpoint::write(folder, options);
}
