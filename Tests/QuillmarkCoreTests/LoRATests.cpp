/*
 * Tests for the LoRA adapters on a WhisperModel: wrapping one Linear in a LoRALinear, LoRA::apply
 * over the whole model, adapter dropout, and LoRA::merge folding adapters back into plain weights.
 * Most tests load the small checkpoint written by TrainingFixtures, call apply, and compare logits
 * from forward on the same seeded features and fixed token ids. Because loraB starts at zero, a
 * freshly adapted model must give the base logits. trainAdapters fills loraB with small random
 * values so that the adapters change the outputs. Initial adapter values come only from the
 * generator passed to apply, so a test can replay them with makeEngineGenerator and the same seed.
 */
#include "QuillmarkCore/LoRA.hpp"

#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

using QuillmarkCore::Linear;
using QuillmarkCore::LoRALinear;
using QuillmarkCore::makeEngineGenerator;
using QuillmarkCore::WhisperModel;
namespace LoRA = QuillmarkCore::LoRA;

namespace {

// Reseeding the default generator first makes equal seeds give equal input, shaped batch × 20 ×
// 12; the 12 matches numMelBins in the hand-built configuration further down.
torch::Tensor features(std::int64_t batch, std::uint64_t seed) {
    torch::manual_seed(seed);
    return torch::randn({batch, 20, 12});
}

// Two sequences of six ids, shared by every forward call, so only the model differs between
// compared logits.
torch::Tensor ids() { return torch::tensor({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8}, torch::kInt).view({2, 6}); }

// Keeps each module that is a LoRALinear, keyed by its dotted path from named_modules; std::map
// iterates the paths sorted, which gives trainAdapters a repeatable order of draws.
std::map<std::string, std::shared_ptr<LoRALinear>> adapters(WhisperModel& model) {
    std::map<std::string, std::shared_ptr<LoRALinear>> found;
    for (const auto& item : model.named_modules()) {
        if (auto adapter = std::dynamic_pointer_cast<LoRALinear>(item.value())) {
            found.emplace(item.key(), adapter);
        }
    }
    return found;
}

// What training does to the adapters: moves loraB (and so the model's outputs) away from zero.
void trainAdapters(WhisperModel& model, std::uint64_t seed) {
    // Without NoGradGuard, copy_ into a leaf tensor that requires grad would be refused by
    // autograd.
    const torch::NoGradGuard noGrad;
    torch::manual_seed(seed);
    for (const auto& [path, adapter] : adapters(model)) {
        // The draws follow the sorted paths, so the same seed gives the same loraB values on every
        // call; the 0.05 factor keeps them small.
        adapter->loraB.copy_(torch::randn(adapter->loraB.sizes()) * 0.05);
    }
}

// named_parameters(true) recurses, so keys are full dotted names ending in names such as "lora_b";
// the tensors share storage with the model, which the data_ptr checks depend on.
std::map<std::string, torch::Tensor> parameters(const WhisperModel& model) {
    std::map<std::string, torch::Tensor> result;
    for (const auto& item : model.named_parameters(true)) {
        result.emplace(item.key(), item.value());
    }
    return result;
}

// Compares raw bytes, so 0.0 and -0.0 count as different, unlike torch::equal; dtype and shape are
// checked first so nbytes matches, and contiguous() makes strided views compare in element order.
bool sameBytes(const torch::Tensor& a, const torch::Tensor& b) {
    if (a.scalar_type() != b.scalar_type() || a.sizes() != b.sizes()) {
        return false;
    }
    const torch::Tensor x = a.contiguous();
    const torch::Tensor y = b.contiguous();
    return std::memcmp(x.data_ptr(), y.data_ptr(), x.nbytes()) == 0;
}

// Largest absolute elementwise gap, used as the tolerance measure between two sets of logits.
double maxDifference(const torch::Tensor& a, const torch::Tensor& b) { return (a - b).abs().max().item<double>(); }

}  // namespace

TEST(LoRALinear, WrapsABaseSizedProjectionWithoutChangingIt) {
    // Rank 32 and alpha 64 give the expected scale of 64 / 32 = 2.
    const Linear linear(1280, 5120, true);
    const LoRALinear adapter(linear, 32, 64.0F, 0.05F, makeEngineGenerator(0));
    EXPECT_EQ(adapter.scale, 2.0F);
    // The projection's own tensors are taken over, not copied.
    EXPECT_EQ(adapter.weight.data_ptr(), linear.weight.data_ptr());
    EXPECT_EQ(adapter.bias.data_ptr(), linear.bias.data_ptr());
    // loraA takes the 1280 inputs down to rank 32 and loraB takes them up to 5120 outputs, so
    // their product is 1280 by 5120.
    ASSERT_EQ(adapter.loraA.sizes().vec(), (std::vector<std::int64_t>{1280, 32}));
    ASSERT_EQ(adapter.loraB.sizes().vec(), (std::vector<std::int64_t>{32, 5120}));
    // The uniform bound for loraA is 1/sqrt of the input width.
    const float bound = 1.0F / std::sqrt(1280.0F);  // ≈ 0.02795
    EXPECT_LT(adapter.loraA.max().item<float>(), bound);
    EXPECT_GE(adapter.loraA.min().item<float>(), -bound);
    // Spread over the whole range, not a corner of it.
    EXPECT_GT(adapter.loraA.max().item<float>(), 0.99F * bound);
    EXPECT_LT(adapter.loraA.min().item<float>(), -0.99F * bound);
    // With loraB all zero the adapter adds nothing to the output until trained.
    EXPECT_EQ(adapter.loraB.count_nonzero().item<std::int64_t>(), 0);

    std::vector<std::string> names;
    for (const auto& item : adapter.named_parameters()) {
        names.push_back(item.key());
    }
    // The adapter matrices appear as lora_a and lora_b after the wrapped weight and bias; the
    // apply test finds them by these suffixes.
    EXPECT_EQ(names, (std::vector<std::string>{"weight", "bias", "lora_a", "lora_b"}));
    // 32 × 6400 = 204800 adapter values.
    EXPECT_EQ(adapter.loraA.numel() + adapter.loraB.numel(), 32 * (1280 + 5120));
}

TEST(LoRA, ApplyWrapsTheTargetsFreezesTheRestAndKeepsTheOutputs) {
    TestFolder folder;
    TrainingFixtures::writeSmallCheckpoint(folder.path());
    // Hand count with rank 4, width 32, feed-forward widths 48 (encoder) and 40 (decoder):
    // an attention block has 4 projections of 4 × (32 + 32) = 1024; an encoder layer adds
    // fc1 and fc2 of 4 × (32 + 48) each = 1664 per layer; a decoder layer has two attention blocks
    // and 2 × 4 × (32 + 40) = 2624 per layer. Two layers of each.
    struct Case {
        const char* name;
        bool decoderOnly;
        std::int64_t trainable;
        std::size_t adapters;
    };
    // Six adapters per encoder layer (four attention projections plus fc1 and fc2) and ten per
    // decoder layer (two attention blocks plus fc1 and fc2).
    const Case cases[] = {
        {"encoder and decoder", false, 2 * 1664 + 2 * 2624, 2 * 6 + 2 * 10},
        {"decoder only", true, 2 * 2624, 2 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, because apply changes the model in place.
        const auto model = WhisperModel::load(folder.path(), torch::kFloat);
        const auto before = parameters(*model);
        const torch::NoGradGuard noGrad;
        model->eval();
        // Logits before apply, which both forwards after apply must equal exactly.
        const torch::Tensor evalLogits = model->forward(features(2, 1), ids());

        // Rank 4, alpha 8, dropout 0.05; the return value is the number of trainable values,
        // checked against the hand count.
        const std::int64_t trainable = LoRA::apply(*model, 4, 8.0F, 0.05F, c.decoderOnly, makeEngineGenerator(3));
        EXPECT_EQ(trainable, c.trainable);

        const auto wrapped = adapters(*model);
        EXPECT_EQ(wrapped.size(), c.adapters);
        EXPECT_TRUE(wrapped.contains("model.decoder.layers.0.encoder_attn.k_proj"));
        EXPECT_TRUE(wrapped.contains("model.decoder.layers.1.fc2"));
        // Encoder modules are wrapped only when decoderOnly is false.
        EXPECT_EQ(wrapped.contains("model.encoder.layers.0.fc1"), !c.decoderOnly);

        std::int64_t counted = 0;
        for (const auto& [name, parameter] : parameters(*model)) {
            const bool adapterMatrix = name.ends_with(".lora_a") || name.ends_with(".lora_b");
            // After apply only the adapter matrices require grad; every other weight, bias and
            // embedding is frozen.
            EXPECT_EQ(parameter.requires_grad(), adapterMatrix) << name;
            counted += adapterMatrix ? parameter.numel() : 0;
            if (!adapterMatrix) {
                // The frozen weights are the loaded tensors themselves.
                EXPECT_EQ(parameter.data_ptr(), before.at(name).data_ptr()) << name;
            }
        }
        EXPECT_EQ(counted, trainable);

        // With loraB all zero the adapted model must match the saved logits bit for bit, in eval
        // mode and again in training mode, where the test expects adapter dropout to change
        // nothing.
        EXPECT_TRUE(torch::equal(model->forward(features(2, 1), ids()), evalLogits));
        model->train();
        EXPECT_TRUE(torch::equal(model->forward(features(2, 1), ids()), evalLogits));
    }
}

TEST(LoRA, InitialValuesFollowTheSortedModuleOrderAndOnlyTheEngineGenerator) {
    // Eleven decoder layers: layer 10 must come after layer 9, not after layer 1.
    QuillmarkCore::WhisperConfiguration configuration{
        .dModel = 32,
        .encoderLayers = 1,
        .encoderAttentionHeads = 2,
        .encoderFfnDim = 48,
        .decoderLayers = 11,
        .decoderAttentionHeads = 2,
        .decoderFfnDim = 40,
        .numMelBins = 12,
        .maxSourcePositions = 30,
        .maxTargetPositions = 16,
        .vocabSize = 50,
    };
    // Built from the configuration alone, with no checkpoint; only the loraA draws matter here.
    const auto model = std::make_shared<WhisperModel>(configuration);

    // If apply drew from libtorch's default generator, the draw after apply would differ from a
    // fresh draw after the same seed 123.
    torch::manual_seed(123);
    LoRA::apply(*model, 4, 8.0F, 0.0F, true, makeEngineGenerator(5));
    // The engine drew nothing from libtorch's default generator.
    const torch::Tensor afterApply = torch::rand({4});
    torch::manual_seed(123);
    EXPECT_TRUE(torch::equal(afterApply, torch::rand({4})));

    const auto wrapped = adapters(*model);
    // Within a layer the expected order is alphabetical by module name, and layers go 0 to 10 by
    // number.
    const char* const order[] = {
        "encoder_attn.k_proj", "encoder_attn.out_proj", "encoder_attn.q_proj", "encoder_attn.v_proj", "fc1", "fc2",
        "self_attn.k_proj",    "self_attn.out_proj",    "self_attn.q_proj",    "self_attn.v_proj"};
    // A fresh generator with apply's seed replays the draws: one uniform in × 4 loraA per adapter,
    // in this order, with bound 1/sqrt(in).
    torch::Generator generator = makeEngineGenerator(5);
    for (int layer = 0; layer < 11; ++layer) {
        for (const std::string name : order) {
            const std::string path = "model.decoder.layers." + std::to_string(layer) + "." + name;
            SCOPED_TRACE(path);
            // fc2 takes the decoder feed-forward width 40 as input; every other wrapped projection
            // takes the model width 32.
            const std::int64_t in = name == "fc2" ? 40 : 32;
            const float bound = 1.0F / std::sqrt(static_cast<float>(in));
            const torch::Tensor expected = torch::empty({in, 4}).uniform_(-bound, bound, generator);
            ASSERT_TRUE(wrapped.contains(path));
            EXPECT_TRUE(torch::equal(wrapped.at(path)->loraA, expected));
        }
    }
}

TEST(LoRA, DropoutActsInTrainingOnlyAndRepeatsWithTheSeed) {
    TestFolder folder;
    TrainingFixtures::writeSmallCheckpoint(folder.path());
    auto adaptedLogits = [&](std::uint64_t globalSeed, bool training) {
        const auto model = WhisperModel::load(folder.path(), torch::kFloat);
        // Dropout 0.5 so that dropping clearly changes the logits; the engine generator seed is
        // the same on every call.
        LoRA::apply(*model, 4, 8.0F, 0.5F, false, makeEngineGenerator(11));
        // Nonzero loraB is needed for adapter dropout to have any effect on the logits.
        trainAdapters(*model, 2);
        model->train(training);
        const torch::Tensor input = features(2, 1);
        torch::manual_seed(globalSeed);  // whatever the default generator holds
        const torch::NoGradGuard noGrad;
        return model->forward(input, ids());
    };
    // Two different default-generator seeds must give equal training-mode logits, so dropout masks
    // depend only on the engine generator given to apply.
    const torch::Tensor trained = adaptedLogits(1, true);
    EXPECT_TRUE(torch::equal(trained, adaptedLogits(99, true)));
    const torch::Tensor evaluated = adaptedLogits(1, false);
    // Training-mode logits must differ from eval-mode ones by more than 1e-3, showing dropout acts
    // in training and not in eval.
    EXPECT_GT(maxDifference(trained, evaluated), 1e-3);
}

TEST(LoRA, MergedModelGivesTheAdaptedLogitsAndTouchesNothingElse) {
    TestFolder folder;
    TrainingFixtures::writeSmallCheckpoint(folder.path());
    for (const bool decoderOnly : {false, true}) {
        SCOPED_TRACE(decoderOnly ? "decoder only" : "encoder and decoder");
        // Two loads of one checkpoint: base stays untouched as the reference for logits and
        // parameters.
        const auto base = WhisperModel::load(folder.path(), torch::kFloat);
        const auto model = WhisperModel::load(folder.path(), torch::kFloat);
        LoRA::apply(*model, 4, 8.0F, 0.05F, decoderOnly, makeEngineGenerator(0));
        trainAdapters(*model, 4);
        std::set<std::string> adaptedWeights;
        for (const auto& [path, adapter] : adapters(*model)) {
            // Only the weight of each wrapped projection may change under merge; its bias and
            // every other parameter must keep their bytes.
            adaptedWeights.insert(path + ".weight");
        }

        model->eval();
        const torch::NoGradGuard noGrad;
        const torch::Tensor adapted = model->forward(features(2, 1), ids());
        // After merge no LoRALinear is left in the module tree.
        LoRA::merge(*model);
        EXPECT_TRUE(adapters(*model).empty());
        const torch::Tensor merged = model->forward(features(2, 1), ids());
        // Merged logits equal the adapted ones up to float rounding; the next check shows the
        // adapters had a real effect, so this one is not met trivially.
        EXPECT_LT(maxDifference(adapted, merged), 1e-5);
        EXPECT_GT(maxDifference(adapted, base->forward(features(2, 1), ids())), 1e-3);

        const auto expected = parameters(*base);
        const auto actual = parameters(*model);
        // Same parameter names as the base: the lora_a and lora_b entries are gone.
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto& [name, parameter] : actual) {
            ASSERT_TRUE(expected.contains(name)) << name;
            // merge leaves every parameter trainable, frozen ones included.
            EXPECT_TRUE(parameter.requires_grad()) << name;
            EXPECT_EQ(parameter.sizes(), expected.at(name).sizes()) << name;
            // Bytes match exactly for every parameter outside adaptedWeights and differ for every
            // one inside it.
            EXPECT_EQ(sameBytes(parameter, expected.at(name)), !adaptedWeights.contains(name)) << name;
        }
    }
}

TEST(LoRA, MergingUntrainedAdaptersGivesBackTheBaseWeights) {
    TestFolder folder;
    TrainingFixtures::writeSmallCheckpoint(folder.path());
    const auto base = WhisperModel::load(folder.path(), torch::kFloat);
    const auto model = WhisperModel::load(folder.path(), torch::kFloat);
    // Rank 8 with alpha 16 again gives scale 2, but loraB is zero, so merged weights must equal
    // the base ones exactly.
    LoRA::apply(*model, 8, 16.0F, 0.05F, false, makeEngineGenerator(0));
    LoRA::merge(*model);
    const auto expected = parameters(*base);
    for (const auto& [name, parameter] : parameters(*model)) {
        EXPECT_TRUE(torch::equal(parameter, expected.at(name))) << name;
    }

    // Without adapters, merge only makes every parameter trainable again.
    for (auto& parameter : model->parameters()) {
        // Freeze by hand so the next merge has something to undo.
        parameter.requires_grad_(false);
    }
    LoRA::merge(*model);
    for (const auto& [name, parameter] : parameters(*model)) {
        EXPECT_TRUE(parameter.requires_grad()) << name;
        EXPECT_TRUE(torch::equal(parameter, expected.at(name))) << name;
    }
}
