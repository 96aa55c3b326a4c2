// Script checkpoints: decoding emits a fixed text, attention spreads it over time.
#include "ScriptModel.hpp"

#include <MakeTinyCheckpoint/TinyCheckpoint.hpp>
#include <Platform/Files.hpp>
#include <QuillmarkCore/Safetensors.hpp>
#include <QuillmarkCore/WhisperTokenizer.hpp>

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>

namespace ScriptModel {
namespace {

// The time bins sit in the first 64 dimensions, and token signs fill the rest. With 60 bins, every
// bin index from bin() is at most 59, so it always lands inside the time dimensions.
constexpr std::int64_t timeDimensions = 64;  // the first head's width: where time bins live
constexpr std::int64_t bins = 60;            // half-second bins over the 30 s window
constexpr float nextTokenWeight = 4;         // how strongly a position names the token it predicts
constexpr float decoderTimeWeight = 48;
constexpr float encoderTimeWeight = 8;

// Timestamps are off, the weights are 32-bit floats and both feed-forward widths are 256. The seed
// only matters for writeRandom, because write rebuilds every tensor listed for the configuration.
MakeTinyCheckpoint::Options tinyOptions(std::uint64_t seed) {
    MakeTinyCheckpoint::Options options;
    options.configuration.encoderFfnDim = 256;
    options.configuration.decoderFfnDim = 256;
    options.timestamps = false;
    options.seed = seed;
    options.dtype = "F32";
    return options;
}

// Floors to half-second bins and clamps to 0 … 59: 10.3 s gives bin 20, 31 s gives 62 and is
// clamped to 59, and a negative time gives 0.
std::int64_t bin(double seconds) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(seconds / 0.5)), 0, bins - 1);
}

}  // namespace

QuillmarkCore::WhisperConfiguration writeRandom(const std::filesystem::path& folder, std::uint64_t seed) {
    return MakeTinyCheckpoint::write(folder, tinyOptions(seed));
}

QuillmarkCore::WhisperConfiguration write(const std::filesystem::path& folder, const Options& options) {
    const QuillmarkCore::WhisperConfiguration c = MakeTinyCheckpoint::write(folder, tinyOptions(1));
    const QuillmarkCore::WhisperTokenizer tokenizer(folder / "tokenizer.json");
    auto id = [&](const char* token) {
        const auto found = tokenizer.id(token);
        if (!found) {
            throw std::runtime_error(std::string("tiny tokenizer lacks ") + token);
        }
        return *found;
    };
    // The leading space makes the first word tokenize like the words that follow a space.
    std::vector<std::int64_t> script = tokenizer.encode(" " + options.text);
    if (options.silent) {
        script.clear();
    }
    script.push_back(id("<|endoftext|>"));
    // Decoder positions 0 to 2 come before the script, and token r sits at position 3 + r. With
    // 448 positions, a script of 445 tokens fits exactly (last position 447), while 446 throws.
    if (static_cast<std::int64_t>(script.size()) + 3 > c.maxTargetPositions) {
        throw std::invalid_argument("script longer than the decoder's positions");
    }

    const std::int64_t d = c.dModel;
    std::map<std::string, std::vector<float>> values;
    std::map<std::string, std::vector<std::int64_t>> shapes;
    for (const QuillmarkCore::CheckpointTensorShape& tensor : QuillmarkCore::checkpointTensorShapes(c)) {
        std::int64_t count = 1;
        for (std::int64_t dimension : tensor.shape) {
            count *= dimension;
        }
        // Every tensor starts at zero except the layer-norm scales, which start at 1 so that the
        // norms do not wipe out their input.
        const bool normScale = tensor.name.ends_with("layer_norm.weight");
        values[tensor.name].assign(static_cast<std::size_t>(count), normScale ? 1.0f : 0.0f);
        shapes[tensor.name] = tensor.shape;
    }
    // Token embeddings: random signs outside the time dimensions.
    std::vector<float>& tokens = values["model.decoder.embed_tokens.weight"];
    // The fixed seed gives the same token embeddings on every call. Dimensions below
    // timeDimensions stay zero, so token identity and time never share a dimension.
    std::mt19937_64 random(20261109);
    for (std::int64_t v = 0; v < c.vocabSize; ++v) {
        for (std::int64_t j = timeDimensions; j < d; ++j) {
            tokens[static_cast<std::size_t>(v * d + j)] = (random() & 1) ? 1.0f : -1.0f;
        }
    }
    // Adds weight times the token's ±1 signs to one row, touching only the dimensions above
    // timeDimensions.
    auto addToken = [&](std::vector<float>& row, std::size_t offset, std::int64_t token, float weight) {
        for (std::int64_t j = timeDimensions; j < d; ++j) {
            row[offset + static_cast<std::size_t>(j)] += weight * tokens[static_cast<std::size_t>(token * d + j)];
        }
    };
    // Encoder positions: an alternating base and the time bin of the position.
    std::vector<float>& encoderPositions = values["model.encoder.embed_positions.weight"];
    // Encoder position s stands for s × 0.02 s; for example, s = 515 is 10.3 s, which gets +8 on
    // dimension 20 on top of the alternating ±1 base.
    for (std::int64_t s = 0; s < c.maxSourcePositions; ++s) {
        for (std::int64_t j = 0; j < d; ++j) {
            encoderPositions[static_cast<std::size_t>(s * d + j)] = (j % 2 == 0) ? 1.0f : -1.0f;
        }
        encoderPositions[static_cast<std::size_t>(s * d + bin(static_cast<double>(s) * 0.02))] += encoderTimeWeight;
    }
    // Decoder positions: position 3 + r predicts script token r and looks at its stretch of time.
    std::vector<float>& decoderPositions = values["model.decoder.embed_positions.weight"];
    if (options.silent) {
        // The row at position 0 carries the no-speech token, so a silent script predicts it right
        // after the first prompt token.
        addToken(decoderPositions, 0, id("<|nospeech|>"), nextTokenWeight);
    }
    const auto rows = static_cast<double>(script.size());
    for (std::size_t r = 0; r < script.size(); ++r) {
        const std::size_t offset = (3 + r) * static_cast<std::size_t>(d);
        addToken(decoderPositions, offset, script[r], nextTokenWeight);
        // Token r attends to the bin of r × spreadSeconds / rows: with 10 s and 5 rows, the tokens
        // get bins 0, 4, 8, 12 and 16.
        decoderPositions[offset + static_cast<std::size_t>(bin(static_cast<double>(r) * options.spreadSeconds / rows))] +=
            decoderTimeWeight;
    }
    // The first cross-attention head compares time bins; every other projection stays zero.
    for (const char* projection : {"q_proj", "k_proj"}) {
        // Putting ones on the diagonal of the first 64 rows (index j × d + j) makes query and key
        // copy the time dimensions. The head's score is then the match between decoder and encoder
        // time bins.
        std::vector<float>& weight = values[std::string("model.decoder.layers.0.encoder_attn.") + projection + ".weight"];
        for (std::int64_t j = 0; j < timeDimensions; ++j) {
            weight[static_cast<std::size_t>(j * d + j)] = 1.0f;
        }
    }

    std::vector<QuillmarkCore::SafetensorsEntry> entries;
    for (const auto& [name, data] : values) {
        // Each span points into the vectors held in values, which stay alive until
        // writeSafetensors has run.
        entries.push_back({name, "F32", shapes[name], std::as_bytes(std::span(data))});
    }
    QuillmarkCore::writeSafetensors(folder / "model.safetensors", entries, {{"format", "pt"}});
    // Names layer 0, head 0 (the head built above) as the alignment head used for word timings.
    Platform::Files::writeAtomically(folder / "generation_config.json", R"({"alignment_heads": [[0, 0]]})");
    return c;
}

}  // namespace ScriptModel
