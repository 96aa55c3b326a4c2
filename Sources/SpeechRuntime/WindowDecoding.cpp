// Greedy decoding of one window with cached decoder state.
#include "SpeechRuntime/WindowDecoding.hpp"

#include "SpeechRuntime/GreedyChoice.hpp"

#include <Platform/CancellationError.hpp>

#include <algorithm>
#include <cmath>

namespace SpeechRuntime {

// Encodes the window once and feeds the four-token prompt once. After that it feeds back one
// sampled token per step, so every step reuses the session's cached state instead of running over
// the whole sequence again.
DecodedWindow decodeWindow(const LoadedRuntime& runtime, std::span<const float> samples, std::int64_t languageToken,
                           const DecodingOptions& options, const std::stop_token& stop) {
    Platform::checkCancellation(stop);
    const SpecialTokens& special = runtime.special;
    const std::vector<std::int64_t> prompt{special.startOfTranscript, languageToken, special.transcribe,
                                           special.noTimestamps};
    const torch::Tensor audio = encode(runtime.encoder, (*runtime.logMel)(samples));
    // The session is sized for the prompt, every sampled token fed back and one position more. For
    // example, 4 + 224 + 1 = 229 positions when the sample length is 224.
    const auto capacity = static_cast<std::int64_t>(prompt.size()) + options.sampleLength + 1;
    DecoderSession session(runtime.decoder, audio, capacity,
                           options.wordTimestamps ? runtime.alignmentHeads : AlignmentHeads{});
    DecodedWindow result;
    const torch::Tensor promptLogits = session.feed(prompt, false);
    // Row 0 is the output at the start-of-transcript position, so the no-speech probability is
    // read from the distribution that follows it. The prompt's last row gives the logits for the
    // first sampled token.
    result.noSpeechProbability = torch::softmax(promptLogits[0], -1)[special.noSpeech].item<float>();
    torch::Tensor logits = promptLogits[static_cast<std::int64_t>(prompt.size()) - 1].contiguous();
    // The contiguous suppression tensor is kept in a named local, so the storage behind the span
    // stays alive for the whole loop.
    const torch::Tensor suppressionValues = runtime.suppression.contiguous();
    const std::span<const float> suppression(suppressionValues.data_ptr<float>(),
                                             static_cast<std::size_t>(suppressionValues.numel()));
    double sum = 0;
    while (static_cast<int>(result.tokens.size()) < options.sampleLength) {
        Platform::checkCancellation(stop);
        const auto [token, logProbability] =
            chooseGreedy(std::span(logits.data_ptr<float>(), static_cast<std::size_t>(logits.numel())), suppression);
        // The end-of-text log-probability is added before the break, which is why the average
        // divides by the token count plus one. For example, three tokens at -0.1, -0.2 and -0.3
        // plus an end at -0.4 give -1.0 / 4 = -0.25.
        sum += logProbability;
        if (token == special.endOfText) {
            break;
        }
        result.tokens.push_back(token);
        result.tokenProbabilities.push_back(std::exp(logProbability));
        // The last sampled token is fed only when its cross-attention times the words.
        if (static_cast<int>(result.tokens.size()) < options.sampleLength || options.wordTimestamps) {
            // feed returns one row of logits per fed position. Row 0 belongs to the single token
            // just fed and holds the logits for the next choice.
            logits = session.feed(std::span(&result.tokens.back(), 1), true)[0];
        }
    }
    result.averageLogProbability = static_cast<float>(sum / static_cast<double>(result.tokens.size() + 1));
    if (options.wordTimestamps) {
        result.audioPositions = static_cast<std::size_t>(audio.size(0));
        // Only the positions that hold the window's samples take part (two frames of 160 samples each).
        const std::int64_t used =
            std::clamp<std::int64_t>(static_cast<std::int64_t>((samples.size() + 319) / 320), 1, audio.size(0));
        // Rows from the prompt's last position on: each predicted one text token or the end.
        for (const torch::Tensor& rows : session.recordedAttention()) {
            // The rows start at position 3, the last prompt token, and there are one more rows
            // than text tokens. The end-of-text row exists only because the last token is fed when
            // word timings are on.
            torch::Tensor kept = rows.narrow(0, static_cast<std::int64_t>(prompt.size()) - 1,
                                             static_cast<std::int64_t>(result.tokens.size()) + 1)
                                     .narrow(1, 0, used);
            // Each row is divided by its sum over the kept columns. The clamp makes a row of zeros
            // stay zeros instead of becoming NaN.
            kept = (kept / kept.sum(-1, true).clamp_min(1e-30)).contiguous();
            // The contiguous tensor's values are copied row-major into a matrix of kept rows by
            // used columns.
            result.attention.push_back(Matrix{static_cast<std::size_t>(kept.size(0)), static_cast<std::size_t>(used),
                                              std::vector<float>(kept.data_ptr<float>(),
                                                                 kept.data_ptr<float>() + kept.numel())});
        }
    }
    return result;
}

}  // namespace SpeechRuntime
