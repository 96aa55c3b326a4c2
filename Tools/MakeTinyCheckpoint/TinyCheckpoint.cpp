// Seeded random weights for every tensor of the configuration, written as safetensors. The values
// follow the usual initial ranges (uniform ±1/√fan-in for projections and convolutions, small
// embeddings, unit layer norms), so a forward pass stays in a sensible numeric range.
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"

#include "FineTuneData/SeededRandom.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Float16.hpp"
#include "QuillmarkCore/Safetensors.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace MakeTinyCheckpoint {
namespace {

// A suffix longer than the text gives false instead of an out-of-range compare.
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Chooses a tensor's values from its name and shape. Layer norm weights are 1 and their biases 0.
// Token embeddings are uniform in ±0.05. Other .weight tensors, except position embeddings, are
// uniform in ±1/√fan-in. Everything else, such as biases and position embeddings, is uniform in
// ±0.02. Fan-in is the product of every dimension after the first: shape [1280, 128, 3] gives 384
// and a bound of about 0.051.
std::vector<float> randomValues(const QuillmarkCore::CheckpointTensorShape& tensor, FineTuneData::SeededRandom& random) {
    std::int64_t count = 1;
    for (const auto d : tensor.shape) {
        count *= d;
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    const bool layerNorm = tensor.name.find("layer_norm") != std::string::npos;
    // Layer norms draw no random numbers, so they do not shift the sequence for the tensors after
    // them.
    if (layerNorm) {
        std::fill(values.begin(), values.end(), endsWith(tensor.name, ".weight") ? 1.0f : 0.0f);
        return values;
    }
    float bound = 0.02f;
    if (tensor.name.find("embed_tokens") != std::string::npos) {
        bound = 0.05f;
    } else if (endsWith(tensor.name, ".weight") && tensor.name.find("embed_positions") == std::string::npos) {
        std::int64_t fanIn = 1;
        for (std::size_t i = 1; i < tensor.shape.size(); ++i) {
            fanIn *= tensor.shape[i];
        }
        bound = 1.0f / std::sqrt(static_cast<float>(fanIn));
    }
    // Values come in order from the one shared generator, so each tensor's values depend on every
    // tensor before it in the shape list.
    for (auto& value : values) {
        value = random.floatBelow(-bound, bound);
    }
    return values;
}

// F32 copies the floats' memory as it lies. Any other dtype, which write only lets be F16, becomes
// half-precision bits stored low byte first, as safetensors expects.
std::vector<std::byte> encode(const std::vector<float>& values, const std::string& dtype) {
    std::vector<std::byte> bytes;
    if (dtype == "F32") {
        bytes.resize(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
    bytes.resize(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t bits = Platform::Half::fromFloat(values[i]).bits;
        bytes[2 * i] = static_cast<std::byte>(bits & 0xff);
        bytes[2 * i + 1] = static_cast<std::byte>(bits >> 8);
    }
    return bytes;
}

}  // namespace

QuillmarkCore::WhisperConfiguration write(const std::filesystem::path& folder, const Options& options) {
    if (options.dtype != "F16" && options.dtype != "F32") {
        throw std::invalid_argument("The element type must be F16 or F32.");
    }
    const TokenizerFile tokenizer = makeTokenizer(options);
    QuillmarkCore::WhisperConfiguration configuration = options.configuration;
    // With tokenRows 0 the tokenizer's size is used. A larger tokenRows pads the token table with
    // rows that no token uses.
    configuration.vocabSize = std::max(tokenizer.vocabularySize, options.tokenRows);
    try {
        configuration.validate();
    } catch (const std::exception& e) {
        throw std::invalid_argument(e.what());
    }

    FineTuneData::SeededRandom random(options.seed);
    // Tensors are filled in the order checkpointTensorShapes gives, which fixes which random
    // numbers each one receives.
    const auto shapes = QuillmarkCore::checkpointTensorShapes(configuration);
    std::vector<std::vector<std::byte>> data;
    data.reserve(shapes.size());
    std::vector<QuillmarkCore::SafetensorsEntry> entries;
    for (const auto& tensor : shapes) {
        data.push_back(encode(randomValues(tensor, random), options.dtype));
        entries.push_back({tensor.name, options.dtype, tensor.shape, data.back()});
    }

    // All checks run before the folder is created, so an unusable dtype or configuration leaves
    // nothing on disk.
    std::filesystem::create_directories(folder);
    Platform::Files::writeAtomically(folder / "config.json",
                                     Platform::Json::pretty(nlohmann::json(configuration)));
    Platform::Files::writeAtomically(folder / "tokenizer.json", tokenizer.json);
    // The only metadata entry in the safetensors header is format set to pt.
    QuillmarkCore::writeSafetensors(folder / "model.safetensors", entries, {{"format", "pt"}});
    return configuration;
}

}  // namespace MakeTinyCheckpoint
