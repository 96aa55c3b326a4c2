// A runtime folder's tensors, the configuration they make up and its alignment heads.
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <Platform/EachInParallel.hpp>

#include <Platform/Files.hpp>
#include <Platform/Json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace SpeechRuntime {
namespace {

namespace fs = std::filesystem;

// A missing file is not an error: the caller gets nullopt and falls back to defaults. A file that
// does not parse, or parses to something other than an object, throws invalidRuntime naming the
// file.
std::optional<nlohmann::json> readJsonObject(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return std::nullopt;
    }
    nlohmann::json json;
    try {
        json = Platform::Json::parse(Platform::Files::read(file));
    } catch (const std::exception& e) {
        throw SpeechRuntimeError::invalidRuntime(file.filename().string() + ": " + e.what());
    }
    if (!json.is_object()) {
        throw SpeechRuntimeError::invalidRuntime(file.filename().string() + " is not a JSON object");
    }
    return json;
}

std::int64_t sizeOf(const TensorSizes& tensors, const std::string& name) {
    const auto found = tensors.find(name);
    if (found == tensors.end()) {
        throw SpeechRuntimeError::missingTensor(name);
    }
    return found->second;
}

// Counts layers from 0 for as long as each has an fc1.bias; a gap ends the count, so layers 0, 1
// and 3 count as 2.
std::int64_t countLayers(const TensorSizes& tensors, const std::string& prefix) {
    std::int64_t count = 0;
    while (tensors.contains(prefix + std::to_string(count) + ".fc1.bias")) {
        ++count;
    }
    return count;
}

// Rejects a zero or negative divisor as well as a remainder, so a zero width cannot divide by
// zero. Example: 92160 values over 1152 give 80.
std::int64_t quotient(std::int64_t size, std::int64_t divisor, const std::string& name) {
    if (divisor <= 0 || size % divisor != 0) {
        throw SpeechRuntimeError::invalidRuntime(fmt::format("{} has {} values, not a multiple of {}", name, size, divisor));
    }
    return size / divisor;
}

// A key present in config.json must be a positive whole number; without the file or the key, one
// head per 64 of width, at least one: width 384 gives 6, width 32 gives 1.
std::int64_t headCount(const std::optional<nlohmann::json>& config, const char* key, std::int64_t width) {
    if (config && config->contains(key)) {
        const nlohmann::json& value = (*config)[key];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1) {
            throw SpeechRuntimeError::invalidRuntime(std::string("config.json: ") + key + " is not a positive whole number");
        }
        return value.get<std::int64_t>();
    }
    return std::max<std::int64_t>(width / 64, 1);
}

}  // namespace

DecodedTensors readModelTensors(const fs::path& runtimeFolder, RuntimeModel model) {
    const ModelTensors tensors(runtimeFolder, model);
    std::vector<std::pair<std::string, std::vector<float>>> decoded;
    // Every buffer is allocated before the parallel loop, so each task writes only its own vector
    // and no thread changes the size of decoded.
    for (const auto& [name, size] : tensors.sizes()) {
        decoded.emplace_back(name, std::vector<float>(static_cast<std::size_t>(size)));
    }
    Platform::eachInParallel(decoded.size(), [&](std::size_t i) {
        // Each tensor is decoded in a single piece starting at 0, and its pages leave memory as
        // soon as it is done.
        tensors.decoder(decoded[i].first).decode(0, decoded[i].second);
        tensors.dropPages(decoded[i].first);
    });
    return {std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end())};
}

// The width comes from the encoder's final layer-norm weight and the other sizes are derived from
// tensor sizes through it; config.json only supplies head counts.
QuillmarkCore::WhisperConfiguration runtimeConfiguration(const fs::path& runtimeFolder, const TensorSizes& tensors) {
    const std::optional<nlohmann::json> config = readJsonObject(runtimeFolder / "config.json");
    QuillmarkCore::WhisperConfiguration c;
    c.dModel = sizeOf(tensors, "model.encoder.layer_norm.weight");
    c.encoderLayers = countLayers(tensors, "model.encoder.layers.");
    c.decoderLayers = countLayers(tensors, "model.decoder.layers.");
    c.encoderAttentionHeads = headCount(config, "encoder_attention_heads", c.dModel);
    c.decoderAttentionHeads = headCount(config, "decoder_attention_heads", c.dModel);
    // With no layers there is no fc1 bias to measure, so the feed-forward width falls back to four
    // times the width.
    c.encoderFfnDim = c.encoderLayers > 0 ? sizeOf(tensors, "model.encoder.layers.0.fc1.bias") : c.dModel * 4;
    c.decoderFfnDim = c.decoderLayers > 0 ? sizeOf(tensors, "model.decoder.layers.0.fc1.bias") : c.dModel * 4;
    // conv1's weight holds width × mel bins × 3 values, so dividing by width × 3 leaves the mel
    // bin count.
    c.numMelBins = quotient(sizeOf(tensors, "model.encoder.conv1.weight"), c.dModel * 3, "model.encoder.conv1.weight");
    c.maxSourcePositions = quotient(sizeOf(tensors, "model.encoder.embed_positions.weight"), c.dModel,
                                    "model.encoder.embed_positions.weight");
    c.maxTargetPositions = quotient(sizeOf(tensors, "model.decoder.embed_positions.weight"), c.dModel,
                                    "model.decoder.embed_positions.weight");
    c.vocabSize =
        quotient(sizeOf(tensors, "model.decoder.embed_tokens.weight"), c.dModel, "model.decoder.embed_tokens.weight");
    // Checked last because either head count may be the width / 64 default, which need not divide
    // the width: width 200 gives 3 heads and fails here.
    if (c.dModel % c.encoderAttentionHeads != 0 || c.dModel % c.decoderAttentionHeads != 0) {
        throw SpeechRuntimeError::invalidRuntime(fmt::format("width {} is not divisible by the head counts {} and {}",
                                                             c.dModel, c.encoderAttentionHeads, c.decoderAttentionHeads));
    }
    return c;
}

std::vector<std::pair<std::int64_t, std::int64_t>> alignmentHeads(const fs::path& runtimeFolder,
                                                                  const QuillmarkCore::WhisperConfiguration& c) {
    std::vector<std::pair<std::int64_t, std::int64_t>> heads;
    const std::optional<nlohmann::json> generation = readJsonObject(runtimeFolder / "generation_config.json");
    if (generation && generation->contains("alignment_heads")) {
        const nlohmann::json& list = (*generation)["alignment_heads"];
        if (!list.is_array()) {
            throw SpeechRuntimeError::invalidRuntime("generation_config.json: alignment_heads is not a list");
        }
        for (const nlohmann::json& pair : list) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer() ||
                pair[0].get<std::int64_t>() < 0 || pair[0].get<std::int64_t>() >= c.decoderLayers ||
                pair[1].get<std::int64_t>() < 0 || pair[1].get<std::int64_t>() >= c.decoderAttentionHeads) {
                throw SpeechRuntimeError::invalidRuntime("generation_config.json: alignment head " + pair.dump() +
                                                         " is not a [layer, head] pair of this decoder");
            }
            heads.emplace_back(pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>());
        }
        // An empty list is treated like a missing one and falls through to the default.
        if (!heads.empty()) {
            return heads;
        }
    }
    // Default: every head of the upper half of the decoder's layers; 6 layers of 8 heads give
    // layers 3 to 5, 24 pairs, and 5 layers give layers 2 to 4.
    for (std::int64_t layer = c.decoderLayers / 2; layer < c.decoderLayers; ++layer) {
        for (std::int64_t head = 0; head < c.decoderAttentionHeads; ++head) {
            heads.emplace_back(layer, head);
        }
    }
    return heads;
}

}  // namespace SpeechRuntime
