// The hyper-parameters of a Whisper checkpoint, read from and written to its "config.json"
// (the usual checkpoint keys such as "d_model"), and the names and shapes of the tensors that a
// checkpoint of this configuration holds in its "model.safetensors".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuillmarkCore {

struct WhisperConfiguration {
    std::int64_t dModel = 0;                 // "d_model": width of every hidden state
    std::int64_t encoderLayers = 0;          // "encoder_layers"
    std::int64_t encoderAttentionHeads = 0;  // "encoder_attention_heads"
    std::int64_t encoderFfnDim = 0;          // "encoder_ffn_dim"
    std::int64_t decoderLayers = 0;          // "decoder_layers"
    std::int64_t decoderAttentionHeads = 0;  // "decoder_attention_heads"
    std::int64_t decoderFfnDim = 0;          // "decoder_ffn_dim"
    std::int64_t numMelBins = 0;             // "num_mel_bins": input channels of the encoder
    std::int64_t maxSourcePositions = 0;     // "max_source_positions": rows of the encoder position table
    std::int64_t maxTargetPositions = 0;     // "max_target_positions": rows of the decoder position table
    std::int64_t vocabSize = 0;              // "vocab_size": rows of the token table

    // Reads "config.json" in the checkpoint folder; other keys of the file are ignored. Blocks.
    // Throws Platform::FileError when the file cannot be read and Platform::JsonError when it is not
    // a JSON object or one of the eleven keys is missing or not a whole number.
    static WhisperConfiguration load(const std::filesystem::path& folder);

    // Throws CheckpointError (invalidConfiguration) when a model cannot be built from these values:
    // a width, count of heads or table size below 1, a layer count below 0, or a width that the
    // head counts do not divide.
    void validate() const;

    bool operator==(const WhisperConfiguration&) const = default;
};

// The eleven keys, nothing else.
void to_json(nlohmann::json& json, const WhisperConfiguration& configuration);
// Strict: every key required, each a whole number; throws Platform::JsonError otherwise.
void from_json(const nlohmann::json& json, WhisperConfiguration& configuration);

struct CheckpointTensorShape {
    std::string name;                  // e.g. "model.encoder.layers.0.self_attn.q_proj.weight"
    std::vector<std::int64_t> shape;   // as stored in the file: convolutions [out, in, kernel]
};

// Every tensor of a checkpoint of this configuration, in the model's parameter order: the encoder
// (convolutions, positions, layers, final norm), then the decoder. There is no "proj_out.weight":
// the token table is the output projection.
std::vector<CheckpointTensorShape> checkpointTensorShapes(const WhisperConfiguration& configuration);

}  // namespace QuillmarkCore
