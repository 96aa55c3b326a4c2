/*
 * Tests WhisperModel against its checkpoint layout and its arithmetic. Parameters must carry the
 * checkpoint names and shapes in order, and saving then loading must preserve every bit, including
 * an F16 → F32 → F16 round trip. Faulty checkpoints must raise CheckpointError naming the tensor.
 * The forward pass must be causal over tokens, must not depend on batching, must respect the
 * position limits, and must match a PyTorch script. Most tests write a small folder with
 * TrainingFixtures::writeSmallCheckpoint, load it as float and run forward with gradient recording
 * off; the shapes used show 12 mel bins and a width of 32.
 */
#include "QuillmarkCore/WhisperModel.hpp"

#include "Platform/Files.hpp"
#include "QuillmarkCore/CheckpointError.hpp"
#include "QuillmarkCore/Safetensors.hpp"
#include "QuillmarkCore/TensorFiles.hpp"
#include "ReferenceScripts.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

#include <gtest/gtest.h>

using QuillmarkCore::CheckpointError;
using QuillmarkCore::WhisperConfiguration;
using QuillmarkCore::WhisperModel;

namespace {

// A small checkpoint folder written by the fixture tool, in F16 unless asked otherwise.
WhisperConfiguration writeCheckpoint(const std::filesystem::path& folder, std::string dtype = "F16",
                                     std::int64_t decoderLayers = 2) {
    // Reorders the fixture's arguments so that dtype comes before the decoder layer count, and
    // keeps F16 with two decoder layers as the default.
    return TrainingFixtures::writeSmallCheckpoint(folder, decoderLayers, std::move(dtype));
}

// Reseeding the global generator on each call makes the same seed always give the same features.
torch::Tensor features(std::int64_t batch, std::int64_t frameCount, std::int64_t mels, std::uint64_t seed) {
    torch::manual_seed(seed);
    return torch::randn({batch, frameCount, mels});
}

torch::Tensor ids(std::vector<std::int64_t> values, std::int64_t batch = 1) {
    // The ids are 32-bit here, while the reference test passes 64-bit ids, so forward must accept
    // both.
    return torch::tensor(values, torch::kInt).view({batch, -1});
}

double maxDifference(const torch::Tensor& a, const torch::Tensor& b) { return (a - b).abs().max().item<double>(); }

}  // namespace

// Names and shapes are compared by index, so named_parameters must follow the order of
// checkpointTensorShapes. Constructing with a default-initialised configuration must throw
// CheckpointError.
TEST(WhisperModel, ParameterNamesAreTheCheckpointTensorNames) {
    auto configuration = TrainingFixtures::smallConfiguration();
    configuration.vocabSize = 50;
    const WhisperModel model(configuration);
    const auto expected = QuillmarkCore::checkpointTensorShapes(configuration);
    const auto parameters = model.named_parameters(true);
    ASSERT_EQ(parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parameters[i].key(), expected[i].name);
        EXPECT_EQ(parameters[i].value().sizes().vec(), expected[i].shape) << expected[i].name;
    }
    EXPECT_THROW(WhisperModel({}), CheckpointError);
}

TEST(WhisperModel, SaveThenLoadIsBitIdentical) {
    TestFolder folder;
    const auto source = folder / "base";
    const auto configuration = writeCheckpoint(source);
    const auto model = WhisperModel::load(source, torch::kFloat);
    EXPECT_EQ(model->configuration, configuration);
    // The file's convolution layout [out, in, kernel] is also the layout in memory.
    EXPECT_EQ(model->body->encoder->conv1->weight.sizes().vec(), (std::vector<std::int64_t>{32, 12, 3}));

    const auto saved = folder / "nested" / "tuned";
    // The nested target folder does not exist beforehand, so save must create it.
    model->save(saved, torch::kFloat);
    const QuillmarkCore::SafetensorsFile file(saved / "model.safetensors");
    EXPECT_EQ(file.metadata(), (std::map<std::string, std::string>{{"format", "pt"}}));
    for (const auto& [name, tensor] : file.tensors()) {
        EXPECT_EQ(tensor.dtype, "F32") << name;
    }
    // Loading needs config.json beside the weights, so the source file is copied into the saved
    // folder.
    Platform::Files::writeAtomically(saved / "config.json", Platform::Files::read(source / "config.json"));
    const auto reloaded = WhisperModel::load(saved, torch::kFloat);
    const auto before = model->named_parameters(true);
    const auto after = reloaded->named_parameters(true);
    ASSERT_EQ(before.size(), after.size());
    // The values were saved as F32 with no conversion, so they must reload exactly equal.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(torch::equal(before[i].value(), after[i].value())) << before[i].key();
    }
    // F16 values widened to F32 and narrowed again give the original file's bytes.
    model->save(folder / "again-f16", torch::kHalf);
    const QuillmarkCore::SafetensorsFile original(source / "model.safetensors");
    const QuillmarkCore::SafetensorsFile narrowed(folder / "again-f16" / "model.safetensors");
    // Comparing raw bytes, not values, catches any change in rounding or encoding.
    for (const auto& [name, tensor] : original.tensors()) {
        const auto& other = narrowed.tensors().at(name);
        ASSERT_EQ(other.data.size(), tensor.data.size()) << name;
        EXPECT_EQ(std::memcmp(other.data.data(), tensor.data.data(), tensor.data.size()), 0) << name;
    }
}

TEST(WhisperModel, MismatchedCheckpointsFailNamingTheTensor) {
    TestFolder folder;
    const auto base = folder / "base";
    // An F32 base means the edited tensors below are saved without any rounding.
    writeCheckpoint(base, "F32");
    const auto tensors = QuillmarkCore::loadTensors(base / "model.safetensors", torch::kFloat);

    struct Case {
        const char* name;
        std::function<void(std::map<std::string, torch::Tensor>&)> change;
        std::optional<CheckpointError::Case> error;
        std::string tensor;
    };
    // An extra proj_out.weight equal to the embedding must load. Any other extra tensor, a bias on
    // the key projection, a removed tensor or conv1 permuted to [32, 3, 12] must each fail naming
    // that tensor.
    const Case cases[] = {
        {"tied output projection is ignored",
         [](auto& t) { t["proj_out.weight"] = t.at("model.decoder.embed_tokens.weight"); }, std::nullopt, ""},
        {"extra tensor", [](auto& t) { t["model.encoder.extra.weight"] = torch::zeros({2}); },
         CheckpointError::Case::unexpectedTensor, "model.encoder.extra.weight"},
        {"key projection with a bias",
         [](auto& t) { t["model.encoder.layers.0.self_attn.k_proj.bias"] = torch::zeros({32}); },
         CheckpointError::Case::unexpectedTensor, "model.encoder.layers.0.self_attn.k_proj.bias"},
        {"missing tensor", [](auto& t) { t.erase("model.decoder.layer_norm.bias"); },
         CheckpointError::Case::missingTensor, "model.decoder.layer_norm.bias"},
        {"wrong shape",
         [](auto& t) { t["model.encoder.conv1.weight"] = t.at("model.encoder.conv1.weight").permute({0, 2, 1}); },
         CheckpointError::Case::shapeMismatch, "model.encoder.conv1.weight"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy of the base tensors and rewrites the same variant folder.
        auto changed = tensors;
        c.change(changed);
        const auto variant = folder / "variant";
        std::vector<std::pair<std::string, torch::Tensor>> list(changed.begin(), changed.end());
        QuillmarkCore::saveTensors(variant / "model.safetensors", list, torch::kFloat, {});
        Platform::Files::writeAtomically(variant / "config.json", Platform::Files::read(base / "config.json"));
        if (!c.error) {
            EXPECT_NO_THROW(WhisperModel::load(variant, torch::kFloat));
            continue;
        }
        try {
            WhisperModel::load(variant, torch::kFloat);
            ADD_FAILURE() << "expected an error";
        } catch (const CheckpointError& e) {
            EXPECT_EQ(e.which(), *c.error);
            EXPECT_EQ(e.subject(), c.tensor);
            // Besides the case and subject, the message text itself must contain the tensor name.
            EXPECT_NE(std::string(e.what()).find(c.tensor), std::string::npos);
        }
    }
}

TEST(WhisperModel, LaterTokensDoNotChangeEarlierLogitsButFeaturesDo) {
    TestFolder folder;
    writeCheckpoint(folder.path());
    const auto model = WhisperModel::load(folder.path(), torch::kFloat);
    const torch::NoGradGuard noGrad;
    const torch::Tensor audio = features(1, 40, 12, 1);
    // The two sequences share their first three ids and differ from position 3 onward.
    const torch::Tensor first = model->forward(audio, ids({5, 9, 13, 200, 3, 4}));
    const torch::Tensor second = model->forward(audio, ids({5, 9, 13, 17, 250, 1}));
    EXPECT_EQ(first.sizes().vec(), (std::vector<std::int64_t>{1, 6, model->configuration.vocabSize}));
    // Causality means the first three positions cannot see the later tokens, so their logits must
    // be bitwise equal. Later positions must differ.
    EXPECT_TRUE(torch::equal(first.slice(1, 0, 3), second.slice(1, 0, 3)));
    EXPECT_GT(maxDifference(first.slice(1, 3, 6), second.slice(1, 3, 6)), 1e-3);

    const torch::Tensor otherAudio = model->forward(features(1, 40, 12, 2), ids({5, 9, 13, 200, 3, 4}));
    // Changing the audio must change even the first position's logits, which shows the decoder
    // reads the encoder output.
    EXPECT_GT(maxDifference(first.slice(1, 0, 1), otherAudio.slice(1, 0, 1)), 1e-4);
}

TEST(WhisperModel, BatchedLogitsEqualOneAtATime) {
    TestFolder folder;
    writeCheckpoint(folder.path());
    const auto model = WhisperModel::load(folder.path(), torch::kFloat);
    const torch::NoGradGuard noGrad;
    const torch::Tensor audio = features(2, 40, 12, 3);
    const torch::Tensor tokens = ids({1, 2, 3, 4, 5, 60, 70, 80, 90, 100}, 2);
    const torch::Tensor batched = model->forward(audio, tokens);
    for (std::int64_t b = 0; b < 2; ++b) {
        const torch::Tensor single = model->forward(audio.slice(0, b, b + 1), tokens.slice(0, b, b + 1));
        // A tolerance is used rather than equality, because batched arithmetic may sum in a
        // different order.
        EXPECT_LT(maxDifference(batched.slice(0, b, b + 1), single), 1e-5) << b;
    }
}

TEST(WhisperModel, EncoderUsesEveryPositionAndRefusesLongerInput) {
    auto configuration = TrainingFixtures::smallConfiguration();
    configuration.encoderLayers = 0;  // the convolutions and the position table are what count here
    configuration.maxSourcePositions = 1500;
    configuration.vocabSize = 10;
    WhisperModel model(configuration);
    const torch::NoGradGuard noGrad;
    EXPECT_EQ(model.body->encoder->forward(features(1, 3000, 12, 4)).sizes().vec(),
              (std::vector<std::int64_t>{1, 1500, 32}));
    EXPECT_EQ(model.body->encoder->forward(features(1, 7, 12, 4)).size(1), 4);
    // 3002 frames would give 1501 positions, one more than maxSourcePositions 1500.
    EXPECT_THROW(model.body->encoder->forward(features(1, 3002, 12, 4)), std::invalid_argument);
    // Seventeen token ids go past the decoder's position limit in the fixture configuration.
    EXPECT_THROW(model.forward(features(1, 20, 12, 4), torch::zeros({1, 17}, torch::kInt)), std::invalid_argument);
}

TEST(WhisperModel, DecoderWithoutLayersProjectsTheNormalisedEmbedding) {
    TestFolder folder;
    writeCheckpoint(folder.path(), "F32", 0);
    const auto model = WhisperModel::load(folder.path(), torch::kFloat);
    const torch::NoGradGuard noGrad;
    auto& decoder = *model->body->decoder;
    const torch::Tensor tokens = ids({3, 1, 4, 1, 5});
    const torch::Tensor logits = model->forward(features(1, 10, 12, 5), tokens);
    // With no decoder layers the logits are the layer norm of token plus position embeddings,
    // multiplied by the transposed token table, since the output projection shares those weights.
    const torch::Tensor x = decoder.tokens->weight.index_select(0, tokens.flatten().to(torch::kLong)) +
                            decoder.positions->weight.slice(0, 0, 5);
    const torch::Tensor expected = torch::matmul(decoder.norm->forward(x), decoder.tokens->weight.t());
    // The F32 checkpoint lets the comparison hold to 1e-6.
    EXPECT_LT(maxDifference(logits[0], expected), 1e-6);
}

TEST(WhisperModel, ReplacedProjectionIsUsedByTheForwardPass) {
    struct Doubled : QuillmarkCore::Linear {
        using Linear::Linear;
        torch::Tensor forward(const torch::Tensor& x) override { return 2 * Linear::forward(x); }
    };
    TestFolder folder;
    writeCheckpoint(folder.path());
    const auto model = WhisperModel::load(folder.path(), torch::kFloat);
    const torch::NoGradGuard noGrad;
    const torch::Tensor audio = features(1, 10, 12, 6);
    const torch::Tensor before = model->forward(audio, ids({1, 2, 3}));

    auto& layer = *model->body->decoder->layers[0];
    // linearKeys lists, in order, the keys replaceLinear accepts on a decoder layer and on its
    // self-attention.
    EXPECT_EQ(layer.linearKeys(), (std::vector<std::string>{"fc1", "fc2"}));
    EXPECT_EQ(layer.selfAttention->linearKeys(), (std::vector<std::string>{"q_proj", "k_proj", "v_proj", "out_proj"}));
    const auto original = layer.fc2;
    auto doubled = std::make_shared<Doubled>(original->inFeatures, original->outFeatures, true);
    // These copies into parameters are allowed because gradient recording is still off from the
    // guard above.
    doubled->weight.copy_(original->weight);
    doubled->bias.copy_(original->bias);
    layer.replaceLinear("fc2", doubled);
    EXPECT_EQ(layer.fc2.get(), doubled.get());
    // The model's own parameter list must now point at the new module's storage, so training and
    // saving would use it.
    EXPECT_EQ(model->named_parameters(true).find("model.decoder.layers.0.fc2.weight")->data_ptr(),
              doubled->weight.data_ptr());
    // Doubling fc2 in the first decoder layer must change the logits, which proves forward calls
    // the replacement.
    EXPECT_GT(maxDifference(before, model->forward(audio, ids({1, 2, 3}))), 1e-4);
    // An unknown key is rejected with invalid_argument.
    EXPECT_THROW(layer.replaceLinear("fc3", doubled), std::invalid_argument);
}

TEST(WhisperModel, MatchesAPyTorchReferenceForward) {
    if (!ReferenceScripts::pythonHas("numpy, torch")) {
        GTEST_SKIP() << "python3-torch is not installed (scripts/install-packages installs it)";
    }
    TestFolder folder;
    const auto checkpoint = folder / "checkpoint";
    writeCheckpoint(checkpoint);
    const auto model = WhisperModel::load(checkpoint, torch::kFloat);
    const torch::NoGradGuard noGrad;
    // A contiguous tensor lets data_ptr hand writeRaw every element in logical order.
    const torch::Tensor audio = features(2, 40, 12, 8).contiguous();
    const std::vector<std::int64_t> idValues = {1, 2, 3, 4, 5, 6, 60, 70, 80, 90, 100, 110};
    const torch::Tensor logits = model->forward(audio, torch::tensor(idValues).view({2, 6}));

    const auto featuresFile = folder / "features.f32";
    const auto idsFile = folder / "ids.i64";
    const auto logitsFile = folder / "logits.f32";
    ReferenceScripts::writeRaw(featuresFile,
                               std::vector<float>(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel()));
    ReferenceScripts::writeRaw(idsFile, idValues);
    // The script receives the checkpoint folder, the features file, batch 2, frames 40, the ids
    // file, length 6 and the output path. It must exit with status 0.
    ASSERT_EQ(ReferenceScripts::runPython({ReferenceScripts::script("whisper_forward_reference.py").string(),
                                           checkpoint.string(), featuresFile.string(), "2", "40", idsFile.string(),
                                           "6", logitsFile.string()}),
              0);
    auto expected = ReferenceScripts::readRaw<float>(logitsFile);
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), logits.numel());
    // from_blob wraps the vector's memory without copying, and expected stays alive until the
    // comparison.
    const torch::Tensor reference = torch::from_blob(expected.data(), logits.sizes());
    EXPECT_LT(maxDifference(logits, reference), 1e-4);
}
