/*
 * Turns manifest rows into in-memory training examples. Each row's audio is decoded into
 * half-precision log-mel features, and its TrainingData token sequence is cut to maxTokens. Counts
 * of truncated transcripts, masked tokens and the longest sequence are gathered in the loop and
 * logged once at the end, with the time the features took.
 */
#include "QuillmarkCore/FineTuningExamples.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "Platform/CancellationError.hpp"
#include "QuillmarkCore/LogMelSpectrogram.hpp"
#include "QuillmarkCore/WhisperConfiguration.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace QuillmarkCore {

TrainingSet FineTuning::examples(std::span<const ManifestRow> rows, const std::filesystem::path& audioRoot,
                                 const std::filesystem::path& source, std::int64_t maxTokens,
                                 const std::function<void(const std::string&)>& log,
                                 const std::function<bool()>& shouldStop) {
    // Both the tokenizer and the mel-bin count come from the base checkpoint folder, so features
    // and tokens match the model being tuned.
    TrainingSet set{TrainingData(std::make_shared<const WhisperTokenizer>(source / "tokenizer.json")), {}};
    const LogMelSpectrogram mel(WhisperConfiguration::load(source).numMelBins);

    const auto start = std::chrono::steady_clock::now();
    std::int64_t truncated = 0;
    std::int64_t maskedCount = 0;
    std::size_t longest = 0;
    set.examples.reserve(rows.size());
    for (const ManifestRow& row : rows) {
        if (shouldStop && shouldStop()) {
            throw Platform::CancellationError();
        }
        // The path is relative to the audio root even when it looks absolute.
        const std::vector<float> samples =
            FineTuneData::loadAudio(audioRoot / std::filesystem::path(row.audioFilepath).relative_path());
        // Computed and stored at once in half precision: all examples stay in memory for the run.
        torch::Tensor features = mel(samples).to(torch::kHalf).contiguous();

        // Built without a limit so that an over-long transcript can be counted as truncated here
        // before it is cut.
        TokenSequence sequence = set.data.sequence(row, std::numeric_limits<std::int64_t>::max());
        if (std::cmp_greater(sequence.tokens.size(), maxTokens)) {
            ++truncated;
            sequence.tokens.resize(static_cast<std::size_t>(maxTokens));
        }
        // Masked positions at or past maxTokens would point beyond the cut row. With maxTokens
        // 256, position 256 is dropped and 255 is kept.
        std::erase_if(sequence.masked, [&](std::int64_t position) { return position >= maxTokens; });

        maskedCount += static_cast<std::int64_t>(sequence.masked.size());
        longest = std::max(longest, sequence.tokens.size());
        set.examples.push_back({std::move(features), std::move(sequence.tokens), std::move(sequence.masked)});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // All three lines are skipped when no log is given; the examples are built either way.
    if (log) {
        log(fmt::format("{} transcripts truncated to {} tokens", truncated, maxTokens));
        log(fmt::format("{} target tokens masked (clip edges, digits)", maskedCount));
        log(fmt::format("{} clips, features in {:.0f} s, longest {} tokens", set.examples.size(), seconds, longest));
    }
    return set;
}

}  // namespace QuillmarkCore
