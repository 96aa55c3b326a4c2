/*
 * Checks how makeBatch turns token sequences into padded input, target and weight tensors, and how
 * maskedLoss averages cross entropy over the weighted positions only. The fixture writes a small
 * checkpoint into a temporary folder and builds TrainingData from that checkpoint's tokenizer.
 * example() assembles prompt, text and end tokens with seeded random half-precision features, and
 * logits() gives seeded random scores as wide as the vocabulary. Each batch row is compared with
 * hand-written expectations, and each loss with a direct computation of cross entropy.
 */
#include "QuillmarkCore/TrainingExample.hpp"

#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/LoRA.hpp"
#include "QuillmarkCore/TrainingData.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

#include <gtest/gtest.h>

using QuillmarkCore::makeBatch;
using QuillmarkCore::maskedLoss;
using QuillmarkCore::TrainingData;
using QuillmarkCore::TrainingExample;
using QuillmarkCore::WhisperTokenizer;

namespace {

class TrainingBatchTest : public testing::Test {
protected:
    TestFolder folder;
    // Member order matters: folder is constructed first so the checkpoint can be written into it,
    // and data then reads tokenizer.json from the same folder.
    QuillmarkCore::WhisperConfiguration configuration = TrainingFixtures::writeSmallCheckpoint(folder.path());
    TrainingData data{std::make_shared<const WhisperTokenizer>(folder / "tokenizer.json")};

    // The prompt, then `text` ids (byte tokens), then the end token unless `ended` is false.
    TrainingExample example(std::vector<std::int64_t> text, std::vector<std::int64_t> masked = {}, bool ended = true,
                            std::uint64_t seed = 0) const {
        std::vector<std::int64_t> tokens = data.prefix;
        tokens.insert(tokens.end(), text.begin(), text.end());
        if (ended) {
            tokens.push_back(data.end);
        }
        // Seeding right before randn makes the features depend only on seed, so two examples with
        // the same seed get identical features.
        torch::manual_seed(seed);
        return {torch::randn({20, 12}).to(torch::kHalf), std::move(tokens), std::move(masked)};
    }

    // Reseeds with 42 on every call, so two calls with the same shape return the same scores.
    torch::Tensor logits(std::int64_t rows, std::int64_t length) const {
        torch::manual_seed(42);
        return torch::randn({rows, length, configuration.vocabSize}) * 3;
    }
};

// Copies row b as floats so integer ids and float weights can both be compared with a
// std::vector<float>; contiguous() makes the raw pointer range cover exactly that row.
std::vector<float> row(const torch::Tensor& t, std::int64_t b) {
    const torch::Tensor r = t[b].to(torch::kFloat).contiguous();
    return {r.data_ptr<float>(), r.data_ptr<float>() + r.numel()};
}

// Σ over weighted positions of (log Σ exp(logits) − logit of the target), by the definition.
double meanCrossEntropy(const torch::Tensor& logits, const std::vector<std::tuple<int, int, std::int64_t>>& targets) {
    double total = 0;
    for (const auto& [b, p, target] : targets) {
        // Working in double keeps the reference more precise than the float loss it is checked
        // against to within 1e-5.
        const torch::Tensor l = logits[b][p].to(torch::kDouble);
        total += (l.exp().sum().log() - l[target]).item<double>();
    }
    return total / static_cast<double>(targets.size());
}

}  // namespace

TEST_F(TrainingBatchTest, PadsRowsToTheLengthAndWeighsTextAndEndTargets) {
    // 6 and 9 tokens in rows of 12; the second example has position 5 masked.
    const std::vector<TrainingExample> examples = {example({40, 41}, {}, true, 1),
                                                   example({50, 51, 52, 53, 54}, {5}, true, 2)};
    const auto batch = makeBatch(examples, data, 12);

    EXPECT_EQ(batch.features.sizes().vec(), (std::vector<std::int64_t>{2, 20, 12}));
    EXPECT_EQ(batch.features.scalar_type(), torch::kFloat);
    EXPECT_TRUE(torch::equal(batch.features[1], examples[1].features.to(torch::kFloat)));
    for (const auto* t : {&batch.inputs, &batch.targets}) {
        EXPECT_EQ(t->scalar_type(), torch::kInt);
        EXPECT_EQ(t->sizes().vec(), (std::vector<std::int64_t>{2, 12}));
    }
    EXPECT_EQ(batch.weights.scalar_type(), torch::kFloat);

    const float p0 = static_cast<float>(data.prefix[0]), p1 = static_cast<float>(data.prefix[1]),
                p2 = static_cast<float>(data.prefix[2]), p3 = static_cast<float>(data.prefix[3]),
                e = static_cast<float>(data.end);
    // Inputs are padded with the end token: the first row holds 6 tokens, so positions 6 to 11 all
    // hold e.
    EXPECT_EQ(row(batch.inputs, 0), (std::vector<float>{p0, p1, p2, p3, 40, 41, e, e, e, e, e, e}));
    EXPECT_EQ(row(batch.inputs, 1), (std::vector<float>{p0, p1, p2, p3, 50, 51, 52, 53, 54, e, e, e}));
    // Targets are the inputs shifted left by one, so position p holds token p + 1. The last prompt
    // position, 3, predicts the first text id, and padding positions get target 0.
    EXPECT_EQ(row(batch.targets, 0), (std::vector<float>{0, 0, 0, 40, 41, e, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row(batch.targets, 1), (std::vector<float>{0, 0, 0, 50, 51, 52, 53, 54, e, 0, 0, 0}));
    EXPECT_EQ(row(batch.weights, 0), (std::vector<float>{0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    // Weights cover text and end targets from position 3 on. In row 1, masked position 5 (whose
    // target is 53) gets weight 0, while its target is still filled in.
    EXPECT_EQ(row(batch.weights, 1), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0}));

    // An empty text: only the end token is predicted, from "<|notimestamps|>".
    const auto empty = makeBatch(std::vector{example({})}, data, 6);
    // The 4 prompt tokens plus the end token give 5 tokens, so position 3 alone is weighted and
    // predicts the end token.
    EXPECT_EQ(row(empty.weights, 0), (std::vector<float>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(row(empty.targets, 0), (std::vector<float>{0, 0, 0, e, 0, 0}));

    // A length of 8 is shorter than the second example's 9 tokens, and an empty list has no rows,
    // so both calls must throw.
    EXPECT_THROW(makeBatch(examples, data, 8), std::invalid_argument);
    EXPECT_THROW(makeBatch(std::vector<TrainingExample>{}, data, 8), std::invalid_argument);
}

TEST_F(TrainingBatchTest, LossIsTheMeanCrossEntropyOfTheWeightedPositions) {
    // Row 0 lost its end token and has every text position masked, so only row 1 counts.
    const std::vector<TrainingExample> examples = {example({40, 41, 42}, {3, 4, 5}, false), example({50, 51, 52}, {4})};
    const auto batch = makeBatch(examples, data, 10);
    const torch::Tensor l = logits(2, 10);
    // Row 1 has text at 4..6 and its end at 7, predicted from positions 3..6. Masked position 4
    // drops target 51, which leaves positions 3, 5 and 6.
    const double expected = meanCrossEntropy(l, {{1, 3, 50}, {1, 5, 52}, {1, 6, data.end}});
    const torch::Tensor loss = maskedLoss(l, batch);
    EXPECT_EQ(loss.dim(), 0);
    EXPECT_EQ(loss.scalar_type(), torch::kFloat);
    EXPECT_NEAR(loss.item<double>(), expected, 1e-5);

    // Changing only a masked target leaves the loss as it was; changing a counted one does not.
    auto changed = examples;
    changed[1].tokens[5] = 77;  // target of masked position 4
    // Exact float equality is expected, not closeness: a zero-weight position must not change the
    // result at all.
    EXPECT_EQ(maskedLoss(l, makeBatch(changed, data, 10)).item<float>(), loss.item<float>());
    changed[0].tokens[5] = 77;  // target of masked position 4 in the other row
    EXPECT_EQ(maskedLoss(l, makeBatch(changed, data, 10)).item<float>(), loss.item<float>());
    changed[1].tokens[6] = 77;  // target of position 5, which counts
    EXPECT_NE(maskedLoss(l, makeBatch(changed, data, 10)).item<float>(), loss.item<float>());
}

TEST_F(TrainingBatchTest, BatchWithoutWeightsGivesZeroLossAndFiniteGradients) {
    const std::vector<TrainingExample> examples = {example({40, 41, 42}, {3, 4, 5}, false),
                                                   example({50, 51}, {3, 4}, false)};
    // Both rows lack their end token and have every text position masked, so no position keeps a
    // weight.
    const auto batch = makeBatch(examples, data, 8);
    ASSERT_EQ(batch.weights.sum().item<float>(), 0.0F);

    const torch::Tensor l = logits(2, 8).requires_grad_(true);
    const torch::Tensor loss = maskedLoss(l, batch);
    loss.backward();
    EXPECT_EQ(loss.item<float>(), 0.0F);
    // A zero loss with an all-zero gradient, instead of NaN, shows that an empty weight sum does
    // not lead to a division of 0 by 0.
    EXPECT_EQ(l.grad().count_nonzero().item<std::int64_t>(), 0);

    // Through an adapted model the adapters' gradients are finite too.
    const auto model = QuillmarkCore::WhisperModel::load(folder.path(), torch::kFloat);
    // The adapters get dropout 0.05 and cover the encoder as well, since decoderOnly is false.
    QuillmarkCore::LoRA::apply(*model, 4, 8.0F, 0.05F, false, QuillmarkCore::makeEngineGenerator(0));
    maskedLoss(*model, batch).backward();
    std::size_t checked = 0;
    // Only parameters that require gradients are checked; after LoRA::apply the test expects those
    // to be exactly the adapter matrices.
    for (const auto& parameter : model->parameters()) {
        if (parameter.requires_grad()) {
            ASSERT_TRUE(parameter.grad().defined());
            EXPECT_TRUE(torch::isfinite(parameter.grad()).all().item<bool>());
            ++checked;
        }
    }
    EXPECT_EQ(checked, 64U);  // lora_a and lora_b of 32 adapters
}
