// A checkpoint written into a template runtime and read back: the runtime's tensors are the
// checkpoint's (exact where the template stores half precision as it is, close where it
// palettizes), the model loads them, and cached decoding equals the engine's full forward.
#include <SpeechRuntime/LoadedRuntime.hpp>
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRecognizer.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <DarrowvaneCore/WeightEncoding.hpp>
#include <QuillmarkCore/Safetensors.hpp>

#include "../Support/TempFolder.hpp"
#include "../Support/ScriptModel.hpp"

#include <gtest/gtest.h>

#include <Platform/Files.hpp>
#include <Platform/Float16.hpp>

#include <cstring>

using namespace SpeechRuntime;
namespace fs = std::filesystem;

namespace {

SpeechRuntime::RecognizerConfiguration configurationFor(const std::filesystem::path& runtimeFolder) {
    SpeechRuntime::RecognizerConfiguration configuration;
    configuration.modelFolder = runtimeFolder;
    return configuration;
}

// One random checkpoint and its template runtime, made once for the whole suite.
class RuntimeRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("speech-runtime-round-trip");
        configuration_ = ScriptModel::writeRandom(*folder_ / "checkpoint", 3);
        DarrowvaneCore::TemplateRuntimeGenerator::generate({*folder_ / "checkpoint", *folder_ / "runtime", 4, {}});
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path checkpoint() { return *folder_ / "checkpoint"; }
    static fs::path runtime() { return *folder_ / "runtime"; }

    // A copy of the runtime folder to damage.
    static fs::path copyOfRuntime(const TempFolder& scratch) {
        fs::copy(runtime(), scratch / "runtime", fs::copy_options::recursive);
        return scratch / "runtime";
    }

    static TempFolder* folder_;
    static QuillmarkCore::WhisperConfiguration configuration_;
};

TempFolder* RuntimeRoundTrip::folder_ = nullptr;
QuillmarkCore::WhisperConfiguration RuntimeRoundTrip::configuration_;

std::vector<float> halfRounded(std::span<const std::byte> bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    for (float& v : values) {
        v = Platform::Half::toFloat(Platform::Half::fromFloat(v));
    }
    return values;
}

bool exactInTemplate(const std::string& name) {
    // Norms, biases, the token table and the encoder's positions are dense half precision; the
    // matrices and the decoder's positions are palettized inliers plus sparse outliers.
    return name.ends_with(".bias") || name.find("layer_norm") != std::string::npos ||
           name == "model.decoder.embed_tokens.weight" || name == "model.encoder.embed_positions.weight";
}

}  // namespace

TEST_F(RuntimeRoundTrip, TensorsComeBackAsTheCheckpointHeldThem) {
    DecodedTensors decoded = readModelTensors(runtime(), RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(runtime(), RuntimeModel::textDecoder));
    const QuillmarkCore::SafetensorsFile file(checkpoint() / "model.safetensors");
    ASSERT_EQ(decoded.size(), file.tensors().size());
    for (const auto& [name, tensor] : file.tensors()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(decoded.contains(name));
        const std::vector<float> expected = halfRounded(tensor.data);
        const std::vector<float>& actual = decoded.at(name);
        ASSERT_EQ(actual.size(), expected.size());
        if (exactInTemplate(name)) {
            EXPECT_EQ(actual, expected);
        } else {
            // 4-bit tables over the inliers; the outliers are exact.
            EXPECT_LT(DarrowvaneCore::relativeDifference(actual, expected), 0.15);
        }
    }
    const QuillmarkCore::WhisperConfiguration read = runtimeConfiguration(runtime(), decoded);
    EXPECT_EQ(read, configuration_);
}


TEST_F(RuntimeRoundTrip, CachedDecodingEqualsTheEngineForward) {
    const std::shared_ptr<const LoadedRuntime> loaded = loadRuntime(runtime(), runtime(), {});
    c10::InferenceMode inference;
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f);
    }
    const torch::Tensor features = (*loaded->logMel)(samples).unsqueeze(0);
    const std::vector<std::int64_t> ids{loaded->special.startOfTranscript, loaded->languageToken("ru"),
                                        loaded->special.transcribe, loaded->special.noTimestamps, 300, 301, 17, 42};
    const torch::Tensor full = loaded->model->forward(features, torch::tensor(ids).unsqueeze(0))[0];

    const torch::Tensor audio = loaded->model->body->encoder->forward(features)[0];
    DecoderSession session(loaded->decoder, audio, 16, loaded->alignmentHeads);
    std::vector<torch::Tensor> rows{session.feed(std::span(ids).first(4), false)};
    for (std::size_t i = 4; i < ids.size(); ++i) {
        rows.push_back(session.feed(std::span(ids).subspan(i, 1), true));
    }
    const torch::Tensor cached = torch::cat(rows, 0);
    EXPECT_LT((cached - full).abs().max().item<float>(), 1e-4f);
    EXPECT_GT(loaded->parameterBytes, 0u);
}

TEST_F(RuntimeRoundTrip, MissingPiecesAreNamed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        SpeechRuntimeError::Case expected;
        const char* named;
    };
    const Case cases[] = {
        {"no tokenizer", [](const fs::path& r) { fs::remove(r / "tokenizer.json"); },
         SpeechRuntimeError::Case::missingFile, "tokenizer.json"},
        {"no decoder", [](const fs::path& r) { fs::remove_all(r / "TextDecoder.mlmodelc"); },
         SpeechRuntimeError::Case::missingFile, "TextDecoder.mlmodelc"},
        {"no weights", [](const fs::path& r) { fs::remove(r / "AudioEncoder.mlmodelc" / "weights" / "weight.bin"); },
         SpeechRuntimeError::Case::missingFile, "weight.bin"},
        {"tokenizer without a special token",
         [](const fs::path& r) {
             std::string text = Platform::Files::read(r / "tokenizer.json");
             const std::string token = "<|notimestamps|>";
             text.replace(text.find(token), token.size(), "<|notimestampz|>");
             Platform::Files::writeAtomically(r / "tokenizer.json", text);
         },
         SpeechRuntimeError::Case::missingSpecialToken, "<|notimestamps|>"},
        {"bad alignment heads",
         [](const fs::path& r) { Platform::Files::writeAtomically(r / "generation_config.json", R"({"alignment_heads": [[5, 0]]})"); },
         SpeechRuntimeError::Case::invalidRuntime, "alignment head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch("speech-runtime-damaged");
        const fs::path damaged = copyOfRuntime(scratch);
        c.damage(damaged);
        try {
            SpeechRecognizer recognizer(configurationFor(damaged));
            ADD_FAILURE() << "loaded";
        } catch (const SpeechRuntimeError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST_F(RuntimeRoundTrip, WarmingFailsOnAMissingModelOnly) {
    EXPECT_NO_THROW(SpeechRecognizer::warm(runtime(), RuntimeModel::audioEncoder));
    TempFolder scratch("speech-runtime-warm");
    const fs::path damaged = copyOfRuntime(scratch);
    fs::remove_all(damaged / "AudioEncoder.mlmodelc");
    EXPECT_THROW(SpeechRecognizer::warm(damaged, RuntimeModel::audioEncoder), SpeechRuntimeError);
    EXPECT_NO_THROW(SpeechRecognizer::warm(damaged, RuntimeModel::textDecoder));
}

TEST(ScriptModel, ItsWeightsSurviveTheTemplateExactly) {
    TempFolder folder("speech-runtime-script");
    ScriptModel::write(folder / "checkpoint", {.text = "Привет, мир."});
    DarrowvaneCore::TemplateRuntimeGenerator::generate({folder / "checkpoint", folder / "runtime", 4, {}});
    DecodedTensors decoded = readModelTensors(folder / "runtime", RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(folder / "runtime", RuntimeModel::textDecoder));
    const QuillmarkCore::SafetensorsFile file(folder / "checkpoint" / "model.safetensors");
    for (const auto& [name, tensor] : file.tensors()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decoded.at(name), halfRounded(tensor.data));
    }
    EXPECT_EQ(alignmentHeads(folder / "runtime", runtimeConfiguration(folder / "runtime", decoded)),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}
