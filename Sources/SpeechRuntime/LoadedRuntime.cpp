// Opening a runtime folder: weights read back, checked against the model and loaded into it.
#include "SpeechRuntime/LoadedRuntime.hpp"

#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <QuillmarkCore/ArrayLibrary.hpp>
#include <Platform/Numbers.hpp>

#include <fmt/format.h>

#include <chrono>
#include <malloc.h>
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

// The decoded values as a tensor of `shape` that owns them, without a copy.
torch::Tensor owningTensor(std::vector<float>&& values, const std::vector<std::int64_t>& shape) {
    auto* owned = new std::vector<float>(std::move(values));
    return torch::from_blob(
        owned->data(), shape, [owned](void*) { delete owned; }, torch::kFloat);
}

// The decoded tensors as torch tensors of the model's shapes, each checked.
std::map<std::string, torch::Tensor> modelTensors(DecodedTensors decoded,
                                                  const QuillmarkCore::WhisperConfiguration& configuration) {
    std::map<std::string, torch::Tensor> tensors;
    for (const QuillmarkCore::CheckpointTensorShape& expected : QuillmarkCore::checkpointTensorShapes(configuration)) {
        const auto found = decoded.find(expected.name);
        if (found == decoded.end()) {
            throw SpeechRuntimeError::missingTensor(expected.name);
        }
        std::int64_t count = 1;
        for (std::int64_t d : expected.shape) {
            count *= d;
        }
        if (static_cast<std::int64_t>(found->second.size()) != count) {
            throw SpeechRuntimeError::invalidRuntime(fmt::format("{} has {} values, the model needs {}", expected.name,
                                                                 found->second.size(), shapeText(expected.shape)));
        }
        tensors[expected.name] = owningTensor(std::move(found->second), expected.shape);
        decoded.erase(found);
    }
    if (!decoded.empty()) {
        throw SpeechRuntimeError::invalidRuntime("tensor " + decoded.begin()->first + " is not part of the model");
    }
    return tensors;
}

// The tensors of one component, by the prefix of their names, moved out of `tensors`.
std::map<std::string, torch::Tensor> component(std::map<std::string, torch::Tensor>& tensors, const std::string& prefix) {
    std::map<std::string, torch::Tensor> taken;
    for (auto it = tensors.lower_bound(prefix); it != tensors.end() && it->first.starts_with(prefix);) {
        taken.insert(tensors.extract(it++));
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
    DecodedTensors decoded = readModelTensors(runtimeFolder, RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(runtimeFolder, RuntimeModel::textDecoder));
    runtime->configuration = runtimeConfiguration(runtimeFolder, decoded);
    const QuillmarkCore::WhisperConfiguration& c = runtime->configuration;

    std::map<std::string, torch::Tensor> tensors = modelTensors(std::move(decoded), c);
    // Each component's 32-bit values are released tensor by tensor as their halves are made.
    runtime->encoder = EncoderWeights::from(component(tensors, "model.encoder."), c.encoderLayers,
                                            c.encoderAttentionHeads);
    runtime->decoder = DecoderWeights::from(component(tensors, "model.decoder."), c.decoderLayers,
                                            c.decoderAttentionHeads);
    runtime->parameterBytes = runtime->encoder.bytes() + runtime->decoder.bytes();
    runtime->suppression = suppression(*runtime->tokenizer, c.vocabSize, runtime->special.endOfText);
    runtime->alignmentHeads = alignmentHeads(runtimeFolder, c);
    runtime->logMel = std::make_unique<QuillmarkCore::LogMelSpectrogram>(c.numMelBins);
    // Decoding freed twice as much memory as the weights take, in blocks the allocator keeps for
    // reuse (most in the arenas of the decoding threads, which nothing here uses again): hand it back.
    malloc_trim(0);
    if (log) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log(fmt::format("Loaded {} ({} + {} layers, {} MB of weights) in {} s", runtimeFolder.filename().string(),
                        c.encoderLayers, c.decoderLayers, runtime->parameterBytes / 1'000'000,
                        Platform::Numbers::fixed(seconds, 1)));
    }
    return runtime;
}

}  // namespace SpeechRuntime
