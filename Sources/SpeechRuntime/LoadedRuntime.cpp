// Opening a runtime folder: weights read back, checked against the model and loaded into it.
#include "SpeechRuntime/LoadedRuntime.hpp"

#include <Platform/EachInParallel.hpp>
#include <SpeechRuntime/ModelTensors.hpp>
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <QuillmarkCore/ArrayLibrary.hpp>
#include <Platform/Numbers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace SpeechRuntime {
namespace {

namespace fs = std::filesystem;

std::int64_t requireToken(const QuillmarkCore::WhisperTokenizer& tokenizer, const std::string& token) {
    const std::optional<std::int64_t> id = tokenizer.id(token);
    if (!id) {
        throw SpeechRuntimeError::missingSpecialToken(token);
    }
    return *id;
}

SpecialTokens specialTokens(const QuillmarkCore::WhisperTokenizer& tokenizer) {
    SpecialTokens s;
    s.startOfTranscript = requireToken(tokenizer, "<|startoftranscript|>");
    s.endOfText = requireToken(tokenizer, "<|endoftext|>");
    s.transcribe = requireToken(tokenizer, "<|transcribe|>");
    s.noTimestamps = requireToken(tokenizer, "<|notimestamps|>");
    const std::optional<std::int64_t> noCaptions = tokenizer.id("<|nocaptions|>");
    s.noSpeech = tokenizer.id("<|nospeech|>") ? *tokenizer.id("<|nospeech|>")
                 : noCaptions                 ? *noCaptions
                                              : requireToken(tokenizer, "<|nospeech|>");
    return s;
}

// Special tokens (and ids the tokenizer has no text for) are never sampled as text; the end of
// text is.
torch::Tensor suppression(const QuillmarkCore::WhisperTokenizer& tokenizer, std::int64_t vocabulary,
                          std::int64_t endOfText) {
    torch::Tensor mask = torch::zeros({vocabulary});
    auto values = mask.accessor<float, 1>();
    for (std::int64_t id = 0; id < vocabulary; ++id) {
        const std::optional<std::string> token = tokenizer.token(id);
        const bool special = !token || (token->starts_with("<|") && token->ends_with("|>"));
        if (special && id != endOfText) {
            values[id] = -std::numeric_limits<float>::infinity();
        }
    }
    return mask;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    return "[" + fmt::format("{}", fmt::join(shape, ", ")) + "]";
}

std::int64_t valueCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t d : shape) {
        count *= d;
    }
    return count;
}

// One parameter to convert: its shape and the model that holds it.
struct Conversion {
    std::string name;
    std::vector<std::int64_t> shape;
    const ModelTensors* model;
};

// The tensors the model needs, each found in one of the models and checked against its shape.
std::vector<Conversion> conversions(const std::vector<const ModelTensors*>& models,
                                    const QuillmarkCore::WhisperConfiguration& configuration) {
    std::vector<Conversion> result;
    std::set<std::string> needed;
    for (const QuillmarkCore::CheckpointTensorShape& expected : QuillmarkCore::checkpointTensorShapes(configuration)) {
        const auto holder = std::find_if(models.begin(), models.end(),
                                         [&](const ModelTensors* m) { return m->sizes().contains(expected.name); });
        if (holder == models.end()) {
            throw SpeechRuntimeError::missingTensor(expected.name);
        }
        const std::int64_t size = (*holder)->sizes().at(expected.name);
        if (size != valueCount(expected.shape)) {
            throw SpeechRuntimeError::invalidRuntime(
                fmt::format("{} has {} values, the model needs {}", expected.name, size, shapeText(expected.shape)));
        }
        result.push_back({expected.name, expected.shape, *holder});
        needed.insert(expected.name);
    }
    for (const ModelTensors* model : models) {
        for (const auto& [name, size] : model->sizes()) {
            if (!needed.contains(name)) {
                throw SpeechRuntimeError::invalidRuntime("tensor " + name + " is not part of the model");
            }
        }
    }
    return result;
}

// Every parameter in the form the weights hold it: a matrix (two dimensions or more) as halves, a
// vector as 32-bit floats. The tensors are converted on all cores, each a piece at a time, and the
// weight file's pages each was read from leave memory once it is converted, so opening holds
// little more than the halves it keeps. Largest first, so the threads finish on small ones together.
Parameters converted(std::vector<Conversion> all) {
    std::stable_sort(all.begin(), all.end(), [](const Conversion& a, const Conversion& b) {
        return valueCount(a.shape) > valueCount(b.shape);
    });
    std::vector<Parameter> results(all.size());
    Platform::eachInParallel(all.size(), [&](std::size_t i) {
        const Conversion& c = all[i];
        ModelTensors::Decoder decoder = c.model->decoder(c.name);
        if (c.shape.size() >= 2) {
            results[i] = HalfMatrix(c.shape, [&](std::size_t first, std::span<float> out) { decoder.decode(first, out); });
        } else {
            torch::Tensor values = torch::empty(c.shape);
            decoder.decode(0, std::span(values.data_ptr<float>(), static_cast<std::size_t>(values.numel())));
            results[i] = std::move(values);
        }
        c.model->dropPages(c.name);
    });
    Parameters parameters;
    for (std::size_t i = 0; i < all.size(); ++i) {
        parameters.emplace(all[i].name, std::move(results[i]));
    }
    return parameters;
}

// The parameters of one component, by the prefix of their names, moved out of `parameters`.
Parameters component(Parameters& parameters, const std::string& prefix) {
    Parameters taken;
    for (auto it = parameters.lower_bound(prefix); it != parameters.end() && it->first.starts_with(prefix);) {
        taken.insert(parameters.extract(it++));
    }
    return taken;
}

}  // namespace

std::int64_t LoadedRuntime::languageToken(const std::string& code) const {
    return requireToken(*tokenizer, "<|" + code + "|>");
}

std::shared_ptr<const LoadedRuntime> loadRuntime(const fs::path& runtimeFolder, const fs::path& tokenizerFolder,
                                                 const std::function<void(const std::string&)>& log) {
    const auto started = std::chrono::steady_clock::now();
    auto runtime = std::make_shared<LoadedRuntime>();
    const fs::path tokenizerFile = tokenizerFolder / "tokenizer.json";
    std::error_code error;
    if (!fs::exists(tokenizerFile, error)) {
        throw SpeechRuntimeError::missingFile(tokenizerFile.string());
    }
    runtime->tokenizer = std::make_unique<QuillmarkCore::WhisperTokenizer>(tokenizerFile);
    runtime->special = specialTokens(*runtime->tokenizer);

    QuillmarkCore::ArrayLibrary::prepare(log ? log : [](const std::string&) {});
    const ModelTensors encoderTensors(runtimeFolder, RuntimeModel::audioEncoder);
    const ModelTensors decoderTensors(runtimeFolder, RuntimeModel::textDecoder);
    TensorSizes sizes = encoderTensors.sizes();
    sizes.insert(decoderTensors.sizes().begin(), decoderTensors.sizes().end());
    runtime->configuration = runtimeConfiguration(runtimeFolder, sizes);
    const QuillmarkCore::WhisperConfiguration& c = runtime->configuration;

    Parameters parameters = converted(conversions({&encoderTensors, &decoderTensors}, c));
    runtime->encoder = EncoderWeights::from(component(parameters, "model.encoder."), c.encoderLayers,
                                            c.encoderAttentionHeads);
    runtime->decoder = DecoderWeights::from(component(parameters, "model.decoder."), c.decoderLayers,
                                            c.decoderAttentionHeads);
    runtime->parameterBytes = runtime->encoder.bytes() + runtime->decoder.bytes();
    runtime->suppression = suppression(*runtime->tokenizer, c.vocabSize, runtime->special.endOfText);
    runtime->alignmentHeads = alignmentHeads(runtimeFolder, c);
    runtime->logMel = std::make_unique<QuillmarkCore::LogMelSpectrogram>(c.numMelBins);
    if (log) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log(fmt::format("Loaded {} ({} + {} layers, {} MB of weights) in {} s", runtimeFolder.filename().string(),
                        c.encoderLayers, c.decoderLayers, runtime->parameterBytes / 1'000'000,
                        Platform::Numbers::fixed(seconds, 1)));
    }
    return runtime;
}

}  // namespace SpeechRuntime
