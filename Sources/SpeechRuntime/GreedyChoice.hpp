// The token a greedy step chooses from the decoder's logits, and its log-probability, in one pass
// over the vocabulary on the step threads. The same as taking log_softmax(logits + suppression)
// and its first largest entry, without a round of torch's threads per token.
// Internal to the speech runtime.
#pragma once

#include <cstdint>
#include <span>

namespace SpeechRuntime {

struct GreedyChoice {
    std::int64_t token;
    float logProbability;
};

// `suppression` holds 0 or −∞ per token, as many as `logits`. The first token of the largest sum
// wins a tie; a logit that is not a number never wins. Throws std::invalid_argument when the spans
// are empty or of different sizes, or no token is left to choose.
GreedyChoice chooseGreedy(std::span<const float> logits, std::span<const float> suppression);

}  // namespace SpeechRuntime
