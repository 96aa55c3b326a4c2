// A small Whisper checkpoint folder written by the export tests themselves: "config.json",
// "model.safetensors" with seeded values (a few planted outliers, so every tensor has an outlier
// half) and a minimal "tokenizer.json". The template's fixed shapes keep the encoder 1280 wide
// with 128 mel bins and 1500 positions; everything else is kept small.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Float16.hpp"
#include "TestFiles.hpp"

namespace DarrowvaneCoreTests {

// The dimensions and settings of a generated checkpoint. They feed both the tensor shapes and
// config.json, and the same values always produce the same bytes.
struct WhisperCheckpointShape {
    std::int64_t encoderLayers = 1;
    std::int64_t decoderLayers = 1;
    std::int64_t width = 1280;
    std::int64_t melBins = 128;
    std::int64_t sourcePositions = 1500;
    std::int64_t targetPositions = 32;
    std::int64_t feedForward = 64;
    std::int64_t vocabulary = 96;
    std::int64_t heads = 20;
    // Any string other than "F32" is written as 16-bit half-precision bits.
    std::string dtype = "F16";  // or "F32"
    std::uint64_t seed = 1;
};

using TensorShapes = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

// Every tensor of the checkpoint with its shape, in the usual Whisper names (no k_proj bias).
inline TensorShapes whisperTensorShapes(const WhisperCheckpointShape& s) {
    // The list order is also the order of the data area, so it fixes every tensor's byte offsets.
    TensorShapes shapes;
    // Each attention block adds seven tensors: four width × width weights and biases for every
    // projection except k_proj.
    const auto attention = [&](const std::string& key) {
        for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            shapes.push_back({key + "." + projection + ".weight", {s.width, s.width}});
            if (std::string(projection) != "k_proj") {
                shapes.push_back({key + "." + projection + ".bias", {s.width}});
            }
        }
    };
    const auto norm = [&](const std::string& key) {
        shapes.push_back({key + ".weight", {s.width}});
        shapes.push_back({key + ".bias", {s.width}});
    };
    // Weights are stored as [out, in], so fc1 maps width to feedForward and fc2 maps it back.
    const auto feedForward = [&](const std::string& key) {
        shapes.push_back({key + ".fc1.weight", {s.feedForward, s.width}});
        shapes.push_back({key + ".fc1.bias", {s.feedForward}});
        shapes.push_back({key + ".fc2.weight", {s.width, s.feedForward}});
        shapes.push_back({key + ".fc2.bias", {s.width}});
    };
    // Convolution weights are [out channels, in channels, kernel 3].
    shapes.push_back({"model.encoder.conv1.weight", {s.width, s.melBins, 3}});
    shapes.push_back({"model.encoder.conv1.bias", {s.width}});
    shapes.push_back({"model.encoder.conv2.weight", {s.width, s.width, 3}});
    shapes.push_back({"model.encoder.conv2.bias", {s.width}});
    shapes.push_back({"model.encoder.embed_positions.weight", {s.sourcePositions, s.width}});
    // With zero encoder layers, as the export fixture uses, the encoder is just the convolutions,
    // the positions and its final norm.
    for (std::int64_t layer = 0; layer < s.encoderLayers; ++layer) {
        const std::string key = "model.encoder.layers." + std::to_string(layer);
        attention(key + ".self_attn");
        norm(key + ".self_attn_layer_norm");
        feedForward(key);
        norm(key + ".final_layer_norm");
    }
    norm("model.encoder.layer_norm");
    shapes.push_back({"model.decoder.embed_tokens.weight", {s.vocabulary, s.width}});
    shapes.push_back({"model.decoder.embed_positions.weight", {s.targetPositions, s.width}});
    // Each decoder layer adds 7 + 2 + 7 + 2 + 4 + 2 = 24 tensors.
    for (std::int64_t layer = 0; layer < s.decoderLayers; ++layer) {
        const std::string key = "model.decoder.layers." + std::to_string(layer);
        attention(key + ".self_attn");
        norm(key + ".self_attn_layer_norm");
        attention(key + ".encoder_attn");
        norm(key + ".encoder_attn_layer_norm");
        feedForward(key);
        norm(key + ".final_layer_norm");
    }
    norm("model.decoder.layer_norm");
    return shapes;
}

// Writes the checkpoint folder (created if needed). `edit` may change a tensor's values, or
// `shapes` be edited beforehand, to make a faulty checkpoint.
inline void writeWhisperCheckpoint(const std::filesystem::path& folder, const WhisperCheckpointShape& s,
                                   const TensorShapes& shapes,
                                   const std::function<void(const std::string&, std::vector<float>&)>& edit = {}) {
    std::filesystem::create_directories(folder);
    // One generator runs across all tensors in list order, so adding or resizing a tensor changes
    // the values of every later tensor.
    std::mt19937_64 random(s.seed);
    std::uniform_real_distribution<float> uniform(-0.05f, 0.05f);
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::string data;
    for (const auto& [name, shape] : shapes) {
        std::int64_t count = 1;
        for (const std::int64_t dimension : shape) {
            count *= dimension;
        }
        // The element count is the product of the dimensions; an empty shape gives one element.
        std::vector<float> values(static_cast<std::size_t>(count));
        // Layer-norm weights, including the final norms whose names also contain
        // "layer_norm.weight", are centred on 1 rather than 0.
        const bool normWeight = name.find("layer_norm.weight") != std::string::npos;
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = (normWeight ? 1.0f : 0.0f) + uniform(random);
            // Indices 13, 1010, 2007 and so on are scaled by 40, reaching about ±2 (or about 42
            // for norm weights). Every listed tensor has at least 64 elements, so each one gets at
            // least one.
            if (i % 997 == 13) {
                values[i] *= 40;  // an outlier
            }
        }
        // The edit sees the float values before encoding, and the offsets follow whatever length
        // it leaves.
        if (edit) {
            edit(name, values);
        }
        // Offsets are relative to the start of the data area, not the file.
        const std::size_t begin = data.size();
        for (const float value : values) {
            if (s.dtype == "F32") {
                char bytes[4];
                std::memcpy(bytes, &value, 4);
                data.append(bytes, 4);
            } else {
                // The half-precision bits are appended low byte first.
                const std::uint16_t bits = Platform::Half::fromFloat(value).bits;
                data.push_back(static_cast<char>(bits & 0xFF));
                data.push_back(static_cast<char>(bits >> 8));
            }
        }
        // data_offsets is the byte range from begin up to the current end of the data area.
        header[name] = {{"dtype", s.dtype}, {"shape", shape}, {"data_offsets", {begin, data.size()}}};
    }
    writeFile(folder / "model.safetensors", safetensorsFile(header.dump(), data));

    const nlohmann::json config = {
        {"d_model", s.width},
        {"encoder_layers", s.encoderLayers},
        {"decoder_layers", s.decoderLayers},
        {"encoder_attention_heads", s.heads},
        {"decoder_attention_heads", s.heads},
        {"encoder_ffn_dim", s.feedForward},
        {"decoder_ffn_dim", s.feedForward},
        {"num_mel_bins", s.melBins},
        {"max_source_positions", s.sourcePositions},
        {"max_target_positions", s.targetPositions},
        {"vocab_size", s.vocabulary},
    };
    // The config repeats the shape under the usual Whisper keys, with one head count for both
    // encoder and decoder.
    writeFile(folder / "config.json", config.dump(2));
    nlohmann::json vocabulary = nlohmann::json::object();
    // The vocabulary is 64 single-character tokens starting at '0', with ids 0 to 63; the two
    // added special tokens take ids 64 and 65.
    for (int byte = 0; byte < 64; ++byte) {
        vocabulary[std::string(1, static_cast<char>('0' + byte))] = byte;
    }
    const nlohmann::json tokenizer = {
        {"model", {{"type", "BPE"}, {"vocab", vocabulary}, {"merges", nlohmann::json::array()}}},
        {"added_tokens",
         {{{"id", 64}, {"content", "<|endoftext|>"}, {"special", true}},
          {{"id", 65}, {"content", "<|startoftranscript|>"}, {"special", true}}}},
    };
    writeFile(folder / "tokenizer.json", tokenizer.dump(2));
}

// The default overload writes the standard tensor list unedited.
inline void writeWhisperCheckpoint(const std::filesystem::path& folder, const WhisperCheckpointShape& s = {}) {
    writeWhisperCheckpoint(folder, s, whisperTensorShapes(s));
}

}  // namespace DarrowvaneCoreTests
