/*
 * Reads a Whisper checkpoint's hyper-parameters from its folder, checks whether a model can be
 * built from them, converts them to and from JSON, and lists the name and shape of every tensor
 * such a checkpoint holds. load reaches from_json through nlohmann's get, but it does not call
 * validate, so a loaded configuration with, say, zero heads is only rejected once validate runs
 * (as the WhisperModel constructor does). checkpointTensorShapes trusts its input too and does not
 * validate it.
 */
#include "QuillmarkCore/WhisperConfiguration.hpp"

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "QuillmarkCore/CheckpointError.hpp"

#include <fmt/format.h>

namespace QuillmarkCore {

WhisperConfiguration WhisperConfiguration::load(const std::filesystem::path& folder) {
    const nlohmann::json json = Platform::Json::parse(Platform::Files::read(folder / "config.json"));
    return json.get<WhisperConfiguration>();
}

void WhisperConfiguration::validate() const {
    // Each failed rule throws at once, so the first broken rule in this order is the one reported;
    // the CheckpointError carries an empty second argument and the rule's text.
    auto require = [](bool holds, std::string_view what) {
        if (!holds) {
            throw CheckpointError(CheckpointError::Case::invalidConfiguration, {}, std::string(what));
        }
    };
    require(dModel >= 1, "\"d_model\" must be at least 1");
    // The `>= 1` test comes first so that `%` never divides by zero; divisibility gives every head
    // the same number of columns, e.g. 512 with 8 heads gives 64 each, while 6 heads fails since
    // 512 % 6 = 2.
    require(encoderAttentionHeads >= 1 && dModel % encoderAttentionHeads == 0,
            "\"encoder_attention_heads\" must be at least 1 and divide \"d_model\"");
    require(decoderAttentionHeads >= 1 && dModel % decoderAttentionHeads == 0,
            "\"decoder_attention_heads\" must be at least 1 and divide \"d_model\"");
    // Zero layers is allowed and yields an encoder or decoder without layers.
    require(encoderLayers >= 0 && decoderLayers >= 0, "the layer counts must not be negative");
    require(encoderFfnDim >= 1 && decoderFfnDim >= 1, "the feed-forward widths must be at least 1");
    require(numMelBins >= 1, "\"num_mel_bins\" must be at least 1");
    require(maxSourcePositions >= 1 && maxTargetPositions >= 1, "the position tables must have at least one row");
    require(vocabSize >= 1, "\"vocab_size\" must be at least 1");
}

// Writes exactly the keys from_json reads, so from_json after to_json gives a configuration equal
// under operator==.
void to_json(nlohmann::json& json, const WhisperConfiguration& c) {
    json = nlohmann::json{
        {"d_model", c.dModel},
        {"encoder_layers", c.encoderLayers},
        {"encoder_attention_heads", c.encoderAttentionHeads},
        {"encoder_ffn_dim", c.encoderFfnDim},
        {"decoder_layers", c.decoderLayers},
        {"decoder_attention_heads", c.decoderAttentionHeads},
        {"decoder_ffn_dim", c.decoderFfnDim},
        {"num_mel_bins", c.numMelBins},
        {"max_source_positions", c.maxSourcePositions},
        {"max_target_positions", c.maxTargetPositions},
        {"vocab_size", c.vocabSize},
    };
}

// Fields are assigned one by one, so when a later key throws, the earlier fields of `c` are
// already overwritten.
void from_json(const nlohmann::json& json, WhisperConfiguration& c) {
    using Platform::Json::requiredInt;
    c.dModel = requiredInt(json, "d_model");
    c.encoderLayers = requiredInt(json, "encoder_layers");
    c.encoderAttentionHeads = requiredInt(json, "encoder_attention_heads");
    c.encoderFfnDim = requiredInt(json, "encoder_ffn_dim");
    c.decoderLayers = requiredInt(json, "decoder_layers");
    c.decoderAttentionHeads = requiredInt(json, "decoder_attention_heads");
    c.decoderFfnDim = requiredInt(json, "decoder_ffn_dim");
    c.numMelBins = requiredInt(json, "num_mel_bins");
    c.maxSourcePositions = requiredInt(json, "max_source_positions");
    c.maxTargetPositions = requiredInt(json, "max_target_positions");
    c.vocabSize = requiredInt(json, "vocab_size");
}

// The order of the add calls is the order of the result. Each encoder layer adds 15 tensors and
// each decoder layer 24, plus 11 outside the layers, so 4 encoder and 4 decoder layers give 11 +
// 60 + 96 = 167 entries. A layer count below 1 simply adds no layers.
std::vector<CheckpointTensorShape> checkpointTensorShapes(const WhisperConfiguration& c) {
    std::vector<CheckpointTensorShape> shapes;
    const std::int64_t d = c.dModel;
    auto add = [&](std::string name, std::vector<std::int64_t> shape) {
        shapes.push_back({std::move(name), std::move(shape)});
    };
    auto addNorm = [&](const std::string& prefix) {
        add(prefix + ".weight", {d});
        add(prefix + ".bias", {d});
    };
    // The key projection has no bias, matching the k_proj built without one in WhisperAttention.
    auto addAttention = [&](const std::string& prefix) {
        add(prefix + ".q_proj.weight", {d, d});
        add(prefix + ".q_proj.bias", {d});
        add(prefix + ".k_proj.weight", {d, d});
        add(prefix + ".v_proj.weight", {d, d});
        add(prefix + ".v_proj.bias", {d});
        add(prefix + ".out_proj.weight", {d, d});
        add(prefix + ".out_proj.bias", {d});
    };
    // Weights are stored [out, in]: with d = 512 and inner = 2048, fc1.weight is [2048, 512] and
    // fc2.weight is [512, 2048].
    auto addFeedForward = [&](const std::string& prefix, std::int64_t inner) {
        add(prefix + ".fc1.weight", {inner, d});
        add(prefix + ".fc1.bias", {inner});
        add(prefix + ".fc2.weight", {d, inner});
        add(prefix + ".fc2.bias", {d});
    };

    // The kernel width of 3 matches the encoder's Conv1d layers.
    add("model.encoder.conv1.weight", {d, c.numMelBins, 3});
    add("model.encoder.conv1.bias", {d});
    add("model.encoder.conv2.weight", {d, d, 3});
    add("model.encoder.conv2.bias", {d});
    add("model.encoder.embed_positions.weight", {c.maxSourcePositions, d});
    for (std::int64_t i = 0; i < c.encoderLayers; ++i) {
        // Indices start at 0, matching the child names "0", "1", ... of the module list "layers".
        const std::string layer = fmt::format("model.encoder.layers.{}", i);
        addAttention(layer + ".self_attn");
        addNorm(layer + ".self_attn_layer_norm");
        addFeedForward(layer, c.encoderFfnDim);
        addNorm(layer + ".final_layer_norm");
    }
    addNorm("model.encoder.layer_norm");

    // This table also produces the decoder's output logits, so no separate output weight is
    // listed.
    add("model.decoder.embed_tokens.weight", {c.vocabSize, d});
    add("model.decoder.embed_positions.weight", {c.maxTargetPositions, d});
    for (std::int64_t j = 0; j < c.decoderLayers; ++j) {
        const std::string layer = fmt::format("model.decoder.layers.{}", j);
        addAttention(layer + ".self_attn");
        addNorm(layer + ".self_attn_layer_norm");
        addAttention(layer + ".encoder_attn");
        addNorm(layer + ".encoder_attn_layer_norm");
        addFeedForward(layer, c.decoderFfnDim);
        addNorm(layer + ".final_layer_norm");
    }
    addNorm("model.decoder.layer_norm");
    return shapes;
}

}  // namespace QuillmarkCore
