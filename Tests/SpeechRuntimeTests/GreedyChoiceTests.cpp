// The greedy choice against torch's log_softmax and argmax, over vocabularies that end inside a
// block, with suppressed tokens and a tie between blocks.
#include "SpeechRuntime/GreedyChoice.hpp"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <limits>

using SpeechRuntime::chooseGreedy;

TEST(GreedyChoice, MatchesLogSoftmaxAndItsFirstLargestEntry) {
    // The vocabulary sizes run from a single entry up to 51866, with a seed per size.
    for (const std::int64_t vocabulary : {1, 7, 4096, 51866}) {
        SCOPED_TRACE(vocabulary);
        torch::manual_seed(vocabulary);
        torch::Tensor logits = torch::randn({vocabulary}) * 4;
        torch::Tensor suppression = torch::zeros({vocabulary});
        if (vocabulary > 4096) {
            // The largest logit is suppressed; two equal runners-up in different blocks.
            logits[100] = 50.0f;
            // Suppression of minus infinity rules out token 100. Of the two equal 40s, argmax
            // takes the first, so the expected token is 5000.
            suppression[100] = -std::numeric_limits<float>::infinity();
            logits[5000] = 40.0f;
            logits[40000] = 40.0f;
        }
        const SpeechRuntime::GreedyChoice choice =
            chooseGreedy(std::span(logits.data_ptr<float>(), static_cast<std::size_t>(vocabulary)),
                         std::span(suppression.data_ptr<float>(), static_cast<std::size_t>(vocabulary)));
        // The reference is computed in double on logits plus suppression.
        const torch::Tensor expected = torch::log_softmax((logits + suppression).to(torch::kDouble), -1);
        EXPECT_EQ(choice.token, expected.argmax().item<std::int64_t>());
        EXPECT_NEAR(choice.logProbability, expected[choice.token].item<double>(), 1e-6);
    }
}

TEST(GreedyChoice, RefusesInputWithNothingToChoose) {
    const std::vector<float> logits{1, 2, 3};
    const std::vector<float> suppressed(3, -std::numeric_limits<float>::infinity());
    // A length mismatch (3 logits, 2 suppressions), empty input, every token suppressed, and
    // all-NaN logits are each refused.
    EXPECT_THROW(chooseGreedy(logits, std::span(suppressed).first(2)), std::invalid_argument);
    EXPECT_THROW(chooseGreedy({}, {}), std::invalid_argument);
    EXPECT_THROW(chooseGreedy(logits, suppressed), std::invalid_argument);
    const std::vector<float> unknown(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_THROW(chooseGreedy(unknown, std::vector<float>(3, 0.0f)), std::invalid_argument);
    const std::vector<float> partly{std::numeric_limits<float>::quiet_NaN(), 2, 1};
    // The NaN at index 0 is passed over and index 1, with value 2, wins.
    EXPECT_EQ(chooseGreedy(partly, std::vector<float>(3, 0.0f)).token, 1);
}
