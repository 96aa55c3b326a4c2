// A checkpoint written into a template runtime and read back: the runtime's tensors are the
// checkpoint's (exact where the template stores half precision as it is, close where it
// palettizes), opening holds them as halves, and decoding equals the engine's on the same weights.
#include <SpeechRuntime/LoadedRuntime.hpp>
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRecognizer.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>
#include <SpeechRuntime/WindowDecoding.hpp>

#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <DarrowvaneCore/WeightEncoding.hpp>
#include <QuillmarkCore/Safetensors.hpp>

#include "RecognizerConfigurationFor.hpp"
#include "../Support/TempFolder.hpp"
#include "../Support/ScriptModel.hpp"

#include <gtest/gtest.h>

#include <Platform/Files.hpp>
#include <Platform/ExternalProgram.hpp>
#include <Platform/Float16.hpp>
#include <Platform/ProcessMemory.hpp>
#include <QuillmarkCore/WhisperModel.hpp>

#include <cstring>
#include <sstream>

using namespace SpeechRuntime;
namespace fs = std::filesystem;

namespace {

// One random checkpoint and its template runtime, made once for the whole suite.
class RuntimeRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("speech-runtime-round-trip");
        // Writes a random checkpoint and keeps the configuration it was written with;
        // `TensorsComeBackAsTheCheckpointHeldThem` compares that configuration with the one read
        // back from the runtime.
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
        // The copy is made inside `scratch`, so damage never touches the shared runtime other
        // tests read.
        fs::copy(runtime(), scratch / "runtime", fs::copy_options::recursive);
        return scratch / "runtime";
    }

    static TempFolder* folder_;
    static QuillmarkCore::WhisperConfiguration configuration_;
};

TempFolder* RuntimeRoundTrip::folder_ = nullptr;
QuillmarkCore::WhisperConfiguration RuntimeRoundTrip::configuration_;

// Reads the bytes as 32-bit floats (size/4 values; a trailing remainder is ignored) and rounds
// each one through half precision. These are the values the template stores exactly.
std::vector<float> halfRounded(std::span<const std::byte> bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    for (float& v : values) {
        v = Platform::Half::toFloat(Platform::Half::fromFloat(v));
    }
    return values;
}

// max |a - b| / max |b|
double relativeError(const torch::Tensor& a, const torch::Tensor& b) {
    // The largest absolute difference, divided by the largest absolute value of `b`.
    return (a - b).abs().max().item<double>() / b.abs().max().item<double>();
}

// The sizes of both models' tensors.
TensorSizes tensorSizes(const fs::path& runtime) {
    // The decoder's sizes are merged into the encoder's; `insert` keeps the encoder's entry for
    // any name the two share.
    TensorSizes sizes = ModelTensors(runtime, RuntimeModel::audioEncoder).sizes();
    const TensorSizes decoder = ModelTensors(runtime, RuntimeModel::textDecoder).sizes();
    sizes.insert(decoder.begin(), decoder.end());
    return sizes;
}

// The engine's model with the weights the runtime reads from the folder, in 32-bit floats.
std::shared_ptr<QuillmarkCore::WhisperModel> engineModel(const fs::path& runtime) {
    // Every parameter of the engine's model is looked up by name, and `at` throws if the folder
    // lacks one. The values are cloned because `from_blob` does not own memory, and `decoded` ends
    // with this function.
    DecodedTensors decoded = readModelTensors(runtime, RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(runtime, RuntimeModel::textDecoder));
    auto model = std::make_shared<QuillmarkCore::WhisperModel>(runtimeConfiguration(runtime, tensorSizes(runtime)),
                                                               QuillmarkCore::InitialValues::unset);
    std::map<std::string, torch::Tensor> tensors;
    for (const auto& parameter : model->named_parameters()) {
        std::vector<float>& values = decoded.at(parameter.key());
        tensors[parameter.key()] = torch::from_blob(values.data(), parameter.value().sizes()).clone();
    }
    model->update(tensors);
    model->eval();
    return model;
}

bool exactInTemplate(const std::string& name) {
    // Norms, biases, the token table and the encoder's positions are dense half precision; the
    // matrices and the decoder's positions are palettized inliers plus sparse outliers.
    return name.ends_with(".bias") || name.find("layer_norm") != std::string::npos ||
           name == "model.decoder.embed_tokens.weight" || name == "model.encoder.embed_positions.weight";
}

}  // namespace

TEST_F(RuntimeRoundTrip, TensorsComeBackAsTheCheckpointHeldThem) {
    // Both models' tensors together must match the checkpoint's in count and name, with each
    // tensor the same length.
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
    // The configuration inferred from the runtime folder and its tensor sizes must equal the one
    // the checkpoint was written with.
    const QuillmarkCore::WhisperConfiguration read = runtimeConfiguration(runtime(), tensorSizes(runtime()));
    EXPECT_EQ(read, configuration_);
}


// The encoder's output must match the engine's within 1e-5. The decoder is then fed the four
// prompt tokens at once, followed by each later token alone; the rows joined together must match
// the engine's full forward pass within 1e-4.
TEST_F(RuntimeRoundTrip, DecodingEqualsTheEngineOnTheSameWeights) {
    const std::shared_ptr<QuillmarkCore::WhisperModel> engine = engineModel(runtime());
    const std::shared_ptr<const LoadedRuntime> loaded = loadRuntime(runtime(), runtime(), {});
    c10::InferenceMode inference;
    // Three seconds at 16 kHz of a fast sine shaped by a slow one, so the features vary over time.
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f);
    }
    const torch::Tensor features = (*loaded->logMel)(samples);
    const torch::Tensor audio = encode(loaded->encoder, features);
    const torch::Tensor engineAudio = engine->body->encoder->forward(features.unsqueeze(0))[0];
    EXPECT_LT(relativeError(audio, engineAudio), 1e-5);

    const std::int64_t russian = loaded->languageToken("ru");
    const std::vector<std::int64_t> ids{loaded->special.startOfTranscript, russian, loaded->special.transcribe,
                                        loaded->special.noTimestamps, 300, 301, 17, 42};
    const torch::Tensor full = engine->forward(features.unsqueeze(0), torch::tensor(ids).unsqueeze(0))[0];
    DecoderSession session(loaded->decoder, audio, 16, loaded->alignmentHeads);
    std::vector<torch::Tensor> rows{session.feed(std::span(ids).first(4), false)};
    for (std::size_t i = 4; i < ids.size(); ++i) {
        rows.push_back(session.feed(std::span(ids).subspan(i, 1), true));  // one row: the matrix-vector product
    }
    EXPECT_LT(relativeError(torch::cat(rows, 0), full), 1e-4);

    // Greedy decoding by the engine's full forward pass, one more token each time.
    DecodingOptions options;
    options.sampleLength = 12;
    std::vector<std::int64_t> engineIds(ids.begin(), ids.begin() + 4);
    std::vector<std::int64_t> engineTokens;
    while (static_cast<int>(engineTokens.size()) < options.sampleLength) {
        const torch::Tensor logits =
            engine->body->decoder->forward(torch::tensor(engineIds).unsqueeze(0), engineAudio.unsqueeze(0))[0];
        // The suppression is added to the last row's logits before `argmax`. The loop stops at end
        // of text or after 12 tokens, and `decodeWindow` must give the same tokens.
        const std::int64_t token = (logits[-1] + loaded->suppression).argmax().item<std::int64_t>();
        if (token == loaded->special.endOfText) {
            break;
        }
        engineTokens.push_back(token);
        engineIds.push_back(token);
    }
    EXPECT_FALSE(engineTokens.empty());
    EXPECT_EQ(decodeWindow(*loaded, samples, russian, options, {}).tokens, engineTokens);
}

TEST_F(RuntimeRoundTrip, OpeningHoldsTheWeightsAsHalves) {
    std::size_t values = 0;
    // Counts every value of the checkpoint as the product of each tensor's dimensions.
    for (const QuillmarkCore::CheckpointTensorShape& shape : QuillmarkCore::checkpointTensorShapes(configuration_)) {
        std::size_t count = 1;
        for (const std::int64_t d : shape.shape) {
            count *= static_cast<std::size_t>(d);
        }
        values += count;
    }
    const std::shared_ptr<const LoadedRuntime> loaded = loadRuntime(runtime(), runtime(), {});
    // Two bytes a value, a little more for the norms and biases kept in 32-bit floats and for the
    // corrections of values that are sums of two halves.
    EXPECT_GE(loaded->parameterBytes, 2 * values);
    // The held bytes must lie between 2 and 2.1 bytes a value: for 1,000,000 values, between
    // 2,000,000 and 2,100,000 bytes.
    EXPECT_LT(loaded->parameterBytes, 2 * values * 21 / 20);
}

TEST_F(RuntimeRoundTrip, OpeningHoldsExactlyTheFolderValues) {
    DecodedTensors decoded = readModelTensors(runtime(), RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(runtime(), RuntimeModel::textDecoder));
    const std::shared_ptr<const LoadedRuntime> loaded = loadRuntime(runtime(), runtime(), {});
    struct Case {
        const char* name;
        std::function<torch::Tensor(const LoadedRuntime&)> held;
    };
    // The tensors cover each kind of storage: convolutions (conv2 held in panels), position
    // tables, matrices, the token table, and biases and norms in 32-bit floats.
    const Case cases[] = {
        {"model.encoder.conv1.weight", [](const LoadedRuntime& r) { return r.encoder.conv1.widened(); }},
        {"model.encoder.conv2.weight", [](const LoadedRuntime& r) { return r.encoder.conv2.widened(); }},  // in panels
        {"model.encoder.embed_positions.weight", [](const LoadedRuntime& r) { return r.encoder.positions.widened(); }},
        {"model.encoder.layers.0.fc1.weight", [](const LoadedRuntime& r) { return r.encoder.layers[0].fc1.widened(); }},
        {"model.encoder.layers.0.fc1.bias", [](const LoadedRuntime& r) { return r.encoder.layers[0].fc1Bias; }},
        {"model.decoder.embed_tokens.weight", [](const LoadedRuntime& r) { return r.decoder.tokens.widened(); }},
        {"model.decoder.embed_positions.weight", [](const LoadedRuntime& r) { return r.decoder.positions.widened(); }},
        {"model.decoder.layers.0.encoder_attn.q_proj.weight",
         [](const LoadedRuntime& r) { return r.decoder.layers[0].cross.query.widened(); }},
        {"model.decoder.layers.0.encoder_attn.v_proj.bias",
         [](const LoadedRuntime& r) { return r.decoder.layers[0].cross.valueBias; }},
        {"model.decoder.layer_norm.weight", [](const LoadedRuntime& r) { return r.decoder.normWeight; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float>& expected = decoded.at(c.name);
        const torch::Tensor held = c.held(*loaded).contiguous();
        ASSERT_EQ(static_cast<std::size_t>(held.numel()), expected.size());
        // `memcmp` requires the values widened from what is held to be bit for bit those decoded
        // from the folder.
        EXPECT_EQ(std::memcmp(held.data_ptr<float>(), expected.data(), expected.size() * sizeof(float)), 0);
    }
}

TEST_F(RuntimeRoundTrip, OpeningPeaksNearTheMemoryItKeeps) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's own bookkeeping grows every allocation's resident size";
#endif
    // The measuring program runs in a process of its own. Its output is read as pairs of a name
    // and a byte count, and a later repeat of a name overwrites the earlier one.
    const fs::path program = fs::path(ORVELIN_BINARY_DIR) / "Tests" / "SpeechRuntimeTests" / "speech-runtime-opening-memory";
    std::map<std::string, double> figures;
    std::istringstream lines(Platform::runExternalProgram({program.string(), runtime().string()}));
    std::string name;
    double bytes = 0;
    while (lines >> name >> bytes) {
        figures[name] = bytes;
    }
    if (!figures.contains("peak")) {
        GTEST_SKIP() << "this system does not let a process reset its peak memory";
    }
    // Peak and held are taken relative to `before`; `weights` is already a size. For example, 100
    // MB of held memory allows a peak of at most 133 MB.
    const double peak = figures.at("peak") - figures.at("before");
    const double held = figures.at("held") - figures.at("before");
    const double weights = figures.at("weights");
    ASSERT_GT(weights, 50e6);  // enough to measure
    // Opening keeps the weights and little else: the tokenizer, and a megabyte or so of buffers
    // and stacks for each loader thread. Copies of the weights in 32-bit floats are gone.
    EXPECT_GT(held, 0.9 * weights);
    // With 100 MB of weights, held must lie between 90 MB and 141 MB.
    EXPECT_LT(held, 1.25 * weights + 16e6) << "held " << held / 1e6 << " MB for " << weights / 1e6 << " MB of weights";
    // While opening, it may hold a quarter more: pieces in 32-bit floats and the pages of the
    // weight files being read.
    EXPECT_LE(peak, 1.25 * held + 8e6) << "peak " << peak / 1e6 << " MB, held " << held / 1e6 << " MB";
    // Opened again after the first is dropped, with other threads started meanwhile, it takes the
    // memory the first one gave back, not a second copy of the weights; what grows is the new
    // threads' stacks and buffers.
    const double reopened = figures.at("reopened") - figures.at("before");
    // Opening again after the first runtime is dropped may grow memory by less than half the
    // weights above the first opening.
    EXPECT_LT(reopened, held + 0.5 * weights) << "reopened " << reopened / 1e6 << " MB, held " << held / 1e6 << " MB";
}

TEST_F(RuntimeRoundTrip, ReadTensorsLeaveNoPagesOfTheWeightFileInMemory) {
    // Measures the file-backed resident bytes before and after decoding every decoder tensor, and
    // again after dropping each tensor's pages.
    const ModelTensors tensors(runtime(), RuntimeModel::textDecoder);
    const auto fileBytes =
        static_cast<double>(fs::file_size(runtime() / "TextDecoder.mlmodelc" / "weights" / "weight.bin"));
    const auto mapped = [] { return static_cast<double>(Platform::ProcessMemory::statusBytes("RssFile").value_or(0)); };
    const double before = mapped();
    std::vector<float> values;
    for (const auto& [name, size] : tensors.sizes()) {
        values.resize(static_cast<std::size_t>(size));
        tensors.decoder(name).decode(0, values);
    }
    // Decoding all tensors must bring more than half of the weight file into memory; otherwise the
    // drop below would prove nothing.
    ASSERT_GT(mapped() - before, 0.5 * fileBytes);  // reading maps the file's pages
    for (const auto& [name, size] : tensors.sizes()) {
        tensors.dropPages(name);
    }
    // What stays is what the system mapped around the pages read: the template's own constants,
    // which are never read and so never dropped.
    EXPECT_LT(mapped() - before, 0.1 * fileBytes) << (mapped() - before) / 1e6 << " MB of " << fileBytes / 1e6;
}

TEST_F(RuntimeRoundTrip, MissingPiecesAreNamed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        SpeechRuntimeError::Case expected;
        const char* named;
    };
    // Each case damages one file of a fresh copy. Opening must throw the expected case, with a
    // message containing the expected text.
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
             // Renames the token in the tokenizer file, so a load that requires it reports the
             // original name.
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
    // Warming reads a single model: removing the encoder makes warming the encoder throw but
    // leaves warming the decoder working.
    EXPECT_NO_THROW(SpeechRecognizer::warm(runtime(), RuntimeModel::audioEncoder));
    TempFolder scratch("speech-runtime-warm");
    const fs::path damaged = copyOfRuntime(scratch);
    fs::remove_all(damaged / "AudioEncoder.mlmodelc");
    EXPECT_THROW(SpeechRecognizer::warm(damaged, RuntimeModel::audioEncoder), SpeechRuntimeError);
    EXPECT_NO_THROW(SpeechRecognizer::warm(damaged, RuntimeModel::textDecoder));
}

TEST(ScriptModel, ItsWeightsSurviveTheTemplateExactly) {
    TempFolder folder("speech-runtime-script");
    // The script model's weights must all come back exactly rounded to half precision, including
    // the palettized matrices, and its alignment heads must read back as the single pair {0, 0}.
    ScriptModel::write(folder / "checkpoint", {.text = "Привет, мир."});
    DarrowvaneCore::TemplateRuntimeGenerator::generate({folder / "checkpoint", folder / "runtime", 4, {}});
    DecodedTensors decoded = readModelTensors(folder / "runtime", RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(folder / "runtime", RuntimeModel::textDecoder));
    const QuillmarkCore::SafetensorsFile file(folder / "checkpoint" / "model.safetensors");
    for (const auto& [name, tensor] : file.tensors()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decoded.at(name), halfRounded(tensor.data));
    }
    EXPECT_EQ(alignmentHeads(folder / "runtime", runtimeConfiguration(folder / "runtime", tensorSizes(folder / "runtime"))),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}
