// The template mapping run backwards: runtime folder constants to checkpoint tensors.
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <DarrowvaneCore/MILBlobFile.hpp>
#include <DarrowvaneCore/MILProgram.hpp>
#include <DarrowvaneCore/WeightEncoding.hpp>
#include <DarrowvaneCore/WhisperTemplateMapping.hpp>
#include <Platform/Files.hpp>
#include <Platform/Json.hpp>
#include <Platform/UsableCores.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace SpeechRuntime {
namespace {

namespace fs = std::filesystem;
using DarrowvaneCore::MILWeightOp;
using DarrowvaneCore::WeightSource;
using Component = DarrowvaneCore::WhisperTemplateMapping::Component;

Component component(RuntimeModel model) {
    return model == RuntimeModel::audioEncoder ? Component::audioEncoder : Component::textDecoder;
}

fs::path requireEntry(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        throw SpeechRuntimeError::missingFile(path.string());
    }
    return path;
}

// The constant's values in the checkpoint tensor's order.
std::vector<float> transposedBack(std::vector<float> values, const MILWeightOp& op, const std::string& key) {
    std::vector<std::int64_t> dimensions;
    std::copy_if(op.shape.begin(), op.shape.end(), std::back_inserter(dimensions), [](auto d) { return d != 1; });
    if (dimensions.size() != 2) {
        throw SpeechRuntimeError::invalidRuntime(op.variable + " holds transposed " + key + " but is not a matrix");
    }
    // Stored as [columns, rows] of the checkpoint's [rows, columns].
    const auto columns = static_cast<std::size_t>(dimensions[0]);
    const auto rows = static_cast<std::size_t>(dimensions[1]);
    std::vector<float> result(values.size());
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            result[r * columns + c] = values[c * rows + r];
        }
    }
    return result;
}

struct Accumulator {
    std::vector<float> values;
    bool hasFull = false;
};

// Adds one decoded constant into its tensor.
void accumulate(Accumulator& target, std::vector<float> values, const WeightSource::Tensor& source,
                const std::string& variable) {
    if (source.part == WeightSource::Part::full) {
        // A bias that both halves of a layer carry in full is the same tensor twice: take it once.
        if (!target.hasFull) {
            target.hasFull = true;
            if (target.values.empty()) {
                target.values = std::move(values);
            } else if (target.values.size() == values.size()) {
                std::transform(target.values.begin(), target.values.end(), values.begin(), target.values.begin(),
                               std::plus<>());
            } else {
                throw SpeechRuntimeError::invalidRuntime(variable + " does not fit the size of " + source.key);
            }
        }
        return;
    }
    if (target.values.empty()) {
        target.values = std::move(values);
        return;
    }
    if (target.values.size() != values.size()) {
        throw SpeechRuntimeError::invalidRuntime(variable + " does not fit the size of " + source.key);
    }
    std::transform(target.values.begin(), target.values.end(), values.begin(), target.values.begin(), std::plus<>());
}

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

std::int64_t sizeOf(const DecodedTensors& tensors, const std::string& name) {
    const auto found = tensors.find(name);
    if (found == tensors.end()) {
        throw SpeechRuntimeError::missingTensor(name);
    }
    return static_cast<std::int64_t>(found->second.size());
}

std::int64_t countLayers(const DecodedTensors& tensors, const std::string& prefix) {
    std::int64_t count = 0;
    while (tensors.contains(prefix + std::to_string(count) + ".fc1.bias")) {
        ++count;
    }
    return count;
}

std::int64_t quotient(std::int64_t size, std::int64_t divisor, const std::string& name) {
    if (divisor <= 0 || size % divisor != 0) {
        throw SpeechRuntimeError::invalidRuntime(fmt::format("{} has {} values, not a multiple of {}", name, size, divisor));
    }
    return size / divisor;
}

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
    const fs::path folder = requireEntry(runtimeFolder / folderName(model));
    const DarrowvaneCore::MILProgram program(Platform::Files::read(requireEntry(folder / "model.mil")));
    const DarrowvaneCore::MILBlobReader reader(requireEntry(folder / "weights" / "weight.bin"));
    const std::map<std::string, WeightSource> sources =
        DarrowvaneCore::WhisperTemplateMapping::sources(
            program, component(model), DarrowvaneCore::WhisperTemplateMapping::layerCount(program, component(model)));

    std::map<std::string, Accumulator> accumulators;
    std::mutex lock;
    std::exception_ptr failure;
    std::atomic<std::size_t> next{0};
    const std::vector<MILWeightOp>& ops = program.weights();
    auto work = [&] {
        for (std::size_t i = next++; i < ops.size(); i = next++) {
            const MILWeightOp& op = ops[i];
            const auto source = sources.find(op.variable);
            if (source == sources.end() || source->second.isTemplate()) {
                continue;
            }
            const WeightSource::Tensor& tensor = *source->second.tensor;
            try {
                std::vector<float> values = DarrowvaneCore::WeightEncoding::dequantize(op, reader);
                if (tensor.transposed) {
                    values = transposedBack(std::move(values), op, tensor.key);
                }
                const std::scoped_lock guard(lock);
                accumulate(accumulators[tensor.key], std::move(values), tensor, op.variable);
            } catch (...) {
                const std::scoped_lock guard(lock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    const unsigned threads = static_cast<unsigned>(std::min(Platform::usableCores(), 16));
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    DecodedTensors result;
    for (auto& [key, accumulator] : accumulators) {
        result.emplace(key, std::move(accumulator.values));
    }
    return result;
}

QuillmarkCore::WhisperConfiguration runtimeConfiguration(const fs::path& runtimeFolder, const DecodedTensors& tensors) {
    const std::optional<nlohmann::json> config = readJsonObject(runtimeFolder / "config.json");
    QuillmarkCore::WhisperConfiguration c;
    c.dModel = sizeOf(tensors, "model.encoder.layer_norm.weight");
    c.encoderLayers = countLayers(tensors, "model.encoder.layers.");
    c.decoderLayers = countLayers(tensors, "model.decoder.layers.");
    c.encoderAttentionHeads = headCount(config, "encoder_attention_heads", c.dModel);
    c.decoderAttentionHeads = headCount(config, "decoder_attention_heads", c.dModel);
    c.encoderFfnDim = c.encoderLayers > 0 ? sizeOf(tensors, "model.encoder.layers.0.fc1.bias") : c.dModel * 4;
    c.decoderFfnDim = c.decoderLayers > 0 ? sizeOf(tensors, "model.decoder.layers.0.fc1.bias") : c.dModel * 4;
    c.numMelBins = quotient(sizeOf(tensors, "model.encoder.conv1.weight"), c.dModel * 3, "model.encoder.conv1.weight");
    c.maxSourcePositions = quotient(sizeOf(tensors, "model.encoder.embed_positions.weight"), c.dModel,
                                    "model.encoder.embed_positions.weight");
    c.maxTargetPositions = quotient(sizeOf(tensors, "model.decoder.embed_positions.weight"), c.dModel,
                                    "model.decoder.embed_positions.weight");
    c.vocabSize =
        quotient(sizeOf(tensors, "model.decoder.embed_tokens.weight"), c.dModel, "model.decoder.embed_tokens.weight");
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
        if (!heads.empty()) {
            return heads;
        }
    }
    for (std::int64_t layer = c.decoderLayers / 2; layer < c.decoderLayers; ++layer) {
        for (std::int64_t head = 0; head < c.decoderAttentionHeads; ++head) {
            heads.emplace_back(layer, head);
        }
    }
    return heads;
}

}  // namespace SpeechRuntime
