// Gradients of the model: right through every layer, and the same when some or all encoder layers
// are recomputed in the backward pass, also when they draw random numbers (adapter dropout).
#include "QuillmarkCore/WhisperModel.hpp"

#include "QuillmarkCore/LoRA.hpp"
#include "QuillmarkCore/WhisperHeadAttention.hpp"

#include <ATen/CPUGeneratorImpl.h>
#include <gtest/gtest.h>

using QuillmarkCore::Linear;
using QuillmarkCore::TrainingMemory;
using QuillmarkCore::WhisperConfiguration;
using QuillmarkCore::WhisperModel;

namespace {

// Three encoder layers let the recompute test compare one recomputed layer against all of them.
// The width of 32 splits evenly into 4 encoder heads and 2 decoder heads.
WhisperConfiguration tinyConfiguration() {
    return {
        .dModel = 32,
        .encoderLayers = 3,
        .encoderAttentionHeads = 4,
        .encoderFfnDim = 48,
        .decoderLayers = 2,
        .decoderAttentionHeads = 2,
        .decoderFfnDim = 40,
        .numMelBins = 12,
        .maxSourcePositions = 30,
        .maxTargetPositions = 16,
        .vocabSize = 50,
    };
}

// A low-rank adapter like the fine-tuning one: frozen projection plus a trainable product whose
// input goes through dropout drawn from its own generator.
struct DroppingAdapter : Linear {
    // Copies of an at::Generator share one underlying state. Every adapter built with the same
    // generator therefore draws from one sequence, and the training memory must reproduce that
    // sequence.
    DroppingAdapter(const Linear& base, at::Generator generator_)
        : Linear(base.inFeatures, base.outFeatures, base.bias.defined()), generator(std::move(generator_)) {
        // Writing in place into parameters that take gradients is only allowed with gradient
        // recording off.
        const torch::NoGradGuard noGrad;
        weight.copy_(base.weight);
        if (bias.defined()) {
            bias.copy_(base.bias);
        }
        // The rank-2 factors are random rather than zero so both receive nonzero gradients. They
        // come from the global generator, which trainingStep seeds, so every run builds the same
        // adapters.
        down = register_parameter("down", torch::randn({inFeatures, 2}) * 0.3);
        up = register_parameter("up", torch::randn({2, outFeatures}) * 0.3);
    }
    torch::Tensor forward(const torch::Tensor& x) override {
        torch::Tensor dropped = x;
        if (is_training()) {
            // Each input element is kept with probability 0.7 and the kept ones are divided by
            // 0.7, which leaves the expected value unchanged. The mask comes from the adapter's
            // own generator, not the global one.
            const torch::Tensor keep = torch::empty_like(x).bernoulli_(0.7, generator);
            dropped = x * keep / 0.7;
        }
        // Only the low-rank path sees the dropped input, and the frozen projection always gets x
        // unchanged.
        return Linear::forward(x) + torch::matmul(torch::matmul(dropped, down), up);
    }
    at::Generator generator;
    torch::Tensor down;
    torch::Tensor up;
};

// Swaps every projection of every LinearOwner module for a DroppingAdapter that copies its
// weights. It then leaves only the adapters' down and up factors trainable.
void adapt(WhisperModel& model, const at::Generator& generator) {
    for (const auto& module : model.modules(false)) {
        if (auto* owner = dynamic_cast<QuillmarkCore::LinearOwner*>(module.get())) {
            for (const auto& key : owner->linearKeys()) {
                owner->replaceLinear(key, std::make_shared<DroppingAdapter>(*owner->linear(key), generator));
            }
        }
    }
    // This runs after the replacement so that the parameter list includes the new factors and the
    // copied base weights.
    for (auto& parameter : model.named_parameters(true)) {
        const bool adapter = parameter.key().ends_with(".down") || parameter.key().ends_with(".up");
        parameter.value().requires_grad_(adapter);
    }
}

// What one run leaves behind, compared between the plain run and the recomputed runs.
struct Step {
    torch::Tensor loss;
    std::map<std::string, torch::Tensor> gradients;  // by parameter name, and "features"
    torch::Tensor nextDraw;                           // the generator's next number after the step
};

// trainingStep checks lora, then adapters, then allParameters, and takes only the first that is
// set. featureGradient works with any of them.
struct Case {
    const char* name;
    bool lora;              // the fine-tuning adapters with dropout, trained, the rest frozen
    bool adapters;          // the test's adapters with dropout in training mode, the rest frozen
    bool allParameters;     // every parameter trainable, evaluation mode
    bool featureGradient;   // the features take a gradient
};

// Each call reseeds and rebuilds the model, so runs that differ only in recomputedLayers start
// from identical weights and inputs. Zero means no encoder layer is recomputed.
Step trainingStep(const Case& c, std::int64_t recomputedLayers) {
    torch::manual_seed(11);
    WhisperModel model(tinyConfiguration());
    at::Generator generator = at::detail::createCPUGenerator(5);
    if (c.lora) {
        QuillmarkCore::LoRA::apply(model, 2, 4.0f, 0.3f, false, generator);
        const torch::NoGradGuard noGrad;
        for (const auto& parameter : model.named_parameters(true)) {
            if (parameter.key().ends_with("lora_b")) {
                // As after some training: zero gives no encoder gradient. Out of line, for the sanitizer
                // build (see cmake/OrvelinTargets.cmake).
                torch::nn::init::normal_(parameter.value(), 0.0, 0.5);
            }
        }
        model.train();
    } else if (c.adapters) {
        adapt(model, generator);
        model.train();
    } else {
        // With allParameters false every weight is frozen, and the features are left as the only
        // thing that can take a gradient. Evaluation mode turns off any dropout.
        for (auto& parameter : model.parameters(true)) {
            parameter.requires_grad_(c.allParameters);
        }
        model.eval();
    }
    // The shared generator is handed to the training memory along with the layer count. The test
    // requires recomputed runs to draw the same dropout masks as the plain run.
    model.setTrainingMemory(TrainingMemory{.recomputedEncoderLayers = recomputedLayers, .generators = {generator}});

    // Features are [batch 2, frames 20, mel bins 12], where 12 matches numMelBins. Ids are [2, 5]
    // drawn below the vocabulary of 50.
    torch::Tensor features = torch::randn({2, 20, 12});
    if (c.featureGradient) {
        features.requires_grad_(true);
    }
    const torch::Tensor ids = torch::randint(0, 50, {2, 5}, torch::kLong);
    // Ten targets match the 2 × 5 rows that logits.view({-1, 50}) produces.
    const torch::Tensor targets = torch::randint(0, 50, {2 * 5}, torch::kLong);
    const torch::Tensor logits = model.forward(features, ids);
    const torch::Tensor loss = torch::nn::functional::cross_entropy(logits.view({-1, 50}), targets);
    loss.backward();

    // The draw is taken after backward, so it differs if recomputation left the generator at a
    // different point in its sequence.
    Step step{loss.detach(), {}, torch::empty({1}).uniform_(0, 1, generator)};
    for (const auto& parameter : model.named_parameters(true)) {
        if (parameter.value().requires_grad()) {
            // Only trainable parameters are recorded, so frozen weights do not take part in the
            // comparison.
            step.gradients[parameter.key()] = parameter.value().grad();
        }
    }
    if (c.featureGradient) {
        step.gradients["features"] = features.grad();
    }
    return step;
}

}  // namespace

TEST(WhisperTrainingMemory, RecomputedEncoderLayersGiveThePlainGradients) {
    const Case cases[] = {
        {"fine-tuning adapters with dropout", true, false, false, false},
        {"adapters with dropout", false, true, false, false},
        {"every parameter", false, false, true, false},
        {"frozen model, gradient of the features", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run with no recomputation is the reference. One recomputed layer and all three
        // recomputed layers must both match it.
        const Step plain = trainingStep(c, 0);
        for (const std::int64_t recomputedLayers : {std::int64_t{1}, tinyConfiguration().encoderLayers}) {
            SCOPED_TRACE(recomputedLayers);
            const Step recomputed = trainingStep(c, recomputedLayers);
            // Relative tolerance 0, absolute tolerance 1e-6.
            EXPECT_TRUE(torch::allclose(plain.loss, recomputed.loss, 0, 1e-6));
            EXPECT_TRUE(torch::equal(plain.nextDraw, recomputed.nextDraw));
            // Without this check an empty gradient map would pass the loop trivially.
            ASSERT_FALSE(plain.gradients.empty());
            ASSERT_EQ(plain.gradients.size(), recomputed.gradients.size());
            std::size_t encoderGradients = 0;
            for (const auto& [name, gradient] : plain.gradients) {
                const torch::Tensor& other = recomputed.gradients.at(name);
                ASSERT_TRUE(gradient.defined()) << name;
                ASSERT_TRUE(other.defined()) << name;
                EXPECT_LT((gradient - other).abs().max().item<double>(), 1e-5) << name;
                // Only encoder-layer gradients larger than 1e-4 are counted. This shows the
                // gradients through recomputed layers are real and not near zero.
                if (name.starts_with("model.encoder.layers.") && gradient.abs().max().item<double>() > 1e-4) {
                    ++encoderGradients;
                }
            }
            // In the frozen-model case only the features have a gradient, so there is no encoder
            // parameter to count.
            if (!c.featureGradient) {
                EXPECT_GT(encoderGradients, 0u);  // the comparison covers the recomputed layers
            }
        }
    }
}

TEST(WhisperGradients, ThroughTheConvolutionsMatchDoublePrecision) {
    // The gradient comes back to the convolutions' GELU through a transposition.
    torch::manual_seed(3);
    WhisperModel model(tinyConfiguration());
    const torch::Tensor features = torch::randn({2, 20, 12});
    const torch::Tensor ids = torch::randint(0, 50, {2, 5}, torch::kLong);
    std::vector<torch::Tensor> gradients;
    // One set of weights is converted first to float, then to double. The double gradient of the
    // input serves as the reference for the float one.
    for (const auto type : {torch::kFloat, torch::kDouble}) {
        model.to(type);
        // A fresh leaf for each precision keeps the two input gradients separate.
        const torch::Tensor input = features.to(type).detach().requires_grad_(true);
        model.forward(input, ids).pow(2).mean().backward();
        gradients.push_back(input.grad().to(torch::kDouble));
        EXPECT_GT(gradients.back().abs().max().item<double>(), 1e-6);
    }
    // Float and double may differ only by rounding, up to 1e-5.
    EXPECT_LT((gradients[0] - gradients[1]).abs().max().item<double>(), 1e-5);
}

TEST(WhisperGradients, HeadAttentionEqualsThePlainComputation) {
    // The plain form: batched products and softmax over [B, h, L, S], differentiated by libtorch.
    const auto plain = [](const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, std::int64_t heads,
                          bool causal) {
        const auto split = [&](const torch::Tensor& t) {
            // Turns [B, L, d] into [B, heads, L, d / heads]. The plain form never scales the
            // scores, so the match requires multiHeadAttention to add no scaling of its own.
            return t.view({t.size(0), t.size(1), heads, -1}).transpose(1, 2);
        };
        torch::Tensor scores = torch::matmul(split(q), split(k).transpose(-2, -1));
        if (causal) {
            // triu(1) masks every key after the query's own position: row i sees keys 0 to i. The
            // causal shapes have equal query and key lengths.
            scores = scores.masked_fill(torch::ones({q.size(1), k.size(1)}, torch::kBool).triu(1),
                                        -std::numeric_limits<double>::infinity());
        }
        // The heads are merged back into [B, L, d], the shape of q.
        return torch::matmul(torch::softmax(scores, -1), split(v)).transpose(1, 2).reshape(q.sizes());
    };
    struct Shape {
        std::int64_t batch, length, sourceLength, heads;
        bool causal;
    };
    // Long sequences have their query rows cut into pieces that run on different threads.
    for (const Shape shape : {Shape{1, 7, 7, 4, true}, Shape{3, 5, 9, 2, false}, Shape{2, 6, 6, 1, true},
                              Shape{1, 200, 200, 1, true}, Shape{2, 150, 70, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "batch " << shape.batch << ", causal " << shape.causal);
        // Seeding for each shape makes every case repeatable on its own. The 200- and 150-row
        // shapes are long enough to take the threaded path.
        torch::manual_seed(9);
        const torch::Tensor q = torch::randn({shape.batch, shape.length, 16}).requires_grad_(true);
        const torch::Tensor k = torch::randn({shape.batch, shape.sourceLength, 16}).requires_grad_(true);
        const torch::Tensor v = torch::randn({shape.batch, shape.sourceLength, 16}).requires_grad_(true);
        const torch::Tensor outputGradient = torch::randn({shape.batch, shape.length, 16});
        const torch::Tensor output = QuillmarkCore::multiHeadAttention(q, k, v, shape.heads, shape.causal);
        // A random output gradient weights every output element differently, so a gradient that is
        // only right on average would not pass.
        const auto gradients = torch::autograd::grad({output}, {q, k, v}, {outputGradient});

        // Double copies, detached from the float graph, give the reference its own graph to
        // differentiate.
        std::vector<torch::Tensor> exact = {q.detach().to(torch::kDouble).requires_grad_(true),
                                            k.detach().to(torch::kDouble).requires_grad_(true),
                                            v.detach().to(torch::kDouble).requires_grad_(true)};
        const torch::Tensor expected = plain(exact[0], exact[1], exact[2], shape.heads, shape.causal);
        const auto expectedGradients = torch::autograd::grad({expected}, exact, {outputGradient.to(torch::kDouble)});
        EXPECT_LT((output.to(torch::kDouble) - expected).abs().max().item<double>(), 1e-5);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_LT((gradients[i].to(torch::kDouble) - expectedGradients[i]).abs().max().item<double>(), 1e-5) << i;
        }
    }
}
