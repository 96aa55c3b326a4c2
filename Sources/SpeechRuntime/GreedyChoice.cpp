/*
 * Picks the greedy token and its log-probability without building a softmax. The vocabulary is cut
 * into blocks of 4096 tokens, and each block is summarised on the step threads by its largest
 * biased logit, where that first occurs, and its exponentials taken relative to that largest. The
 * summaries are then merged serially: the block with the largest sum wins, and every block's
 * exponentials are rescaled to that winner. The result is best − logsumexp, which works out to
 * −log of the rescaled total.
 */
#include "SpeechRuntime/GreedyChoice.hpp"

#include "SpeechRuntime/StepThreads.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace SpeechRuntime {
namespace {

// Example: 10000 logits give (10000 + 4095) / 4096 = 3 blocks, the last one holding 1808 tokens.
constexpr std::int64_t blockTokens = 4096;

// One block's largest sum, where it first occurs, and Σ exp(sum − largest) over the block.
struct BlockSummary {
    // Only a sum strictly above −∞ can replace this start, and a NaN sum never compares greater,
    // so a block with no usable token keeps token −1.
    float largest = -std::numeric_limits<float>::infinity();
    std::int64_t token = -1;
    double exponentials = 0;
};

}  // namespace

GreedyChoice chooseGreedy(std::span<const float> logits, std::span<const float> suppression) {
    if (logits.empty() || logits.size() != suppression.size()) {
        throw std::invalid_argument("greedy choice got logits and a suppression of different sizes");
    }
    const auto count = static_cast<std::int64_t>(logits.size());
    const std::int64_t blocks = (count + blockTokens - 1) / blockTokens;
    std::vector<BlockSummary> summaries(static_cast<std::size_t>(blocks));
    StepThreads::parallelFor(blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t b = begin; b < end; ++b) {
            BlockSummary& summary = summaries[static_cast<std::size_t>(b)];
            const std::int64_t first = b * blockTokens;
            const std::int64_t last = std::min(count, first + blockTokens);
            for (std::int64_t i = first; i < last; ++i) {
                const float sum = logits[static_cast<std::size_t>(i)] + suppression[static_cast<std::size_t>(i)];
                if (sum > summary.largest) {
                    summary.largest = sum;
                    summary.token = i;
                }
            }
            // A block with nothing to choose keeps 0 exponentials and is left out of the merge
            // below.
            if (summary.token < 0) {
                continue;
            }
            for (std::int64_t i = first; i < last; ++i) {
                const float sum = logits[static_cast<std::size_t>(i)] + suppression[static_cast<std::size_t>(i)];
                // Every term is at most 1 because sum ≤ largest, and the largest entry gives
                // exactly 1, so the block's total is at least 1.
                summary.exponentials += std::exp(static_cast<double>(sum) - summary.largest);
            }
        }
    });
    BlockSummary best;
    for (const BlockSummary& summary : summaries) {
        // The strict > keeps the earlier block on a tie, and the scan within a block also keeps
        // its first index, so the first token of the largest sum wins.
        if (summary.token >= 0 && summary.largest > best.largest) {
            best = summary;
        }
    }
    if (best.token < 0) {
        throw std::invalid_argument("greedy choice found no token to choose: every logit is suppressed or not a number");
    }
    double total = 0;
    for (const BlockSummary& summary : summaries) {
        if (summary.token >= 0) {
            // This moves each block onto the winner's base. Example: winner largest 2 with
            // exponentials 1.5, and another block with largest 0 and exponentials 1, give a total
            // of 1.5 + e^−2 ≈ 1.635 and a log-probability of about −0.49.
            total += summary.exponentials * std::exp(static_cast<double>(summary.largest) - best.largest);
        }
    }
    return {best.token, static_cast<float>(-std::log(total))};
}

}  // namespace SpeechRuntime
