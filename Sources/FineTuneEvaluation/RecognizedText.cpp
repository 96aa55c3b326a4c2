/*
 * Flattens the speech runtime's results into one text or into timed words; both functions pool the
 * segments of every result and order them by time, so the order of the results list decides only
 * between equal times.
 */
#include <FineTuneEvaluation/RecognizedText.hpp>

#include <algorithm>

namespace FineTuneEvaluation::RecognizedText {

std::string text(const std::vector<SpeechRuntime::TranscriptionResult>& results) {
    // Pointers avoid copying segments; they stay valid because `results` is not changed while they
    // are used.
    std::vector<const SpeechRuntime::TranscriptionSegment*> segments;
    for (const auto& result : results) {
        for (const auto& segment : result.segments) {
            segments.push_back(&segment);
        }
    }
    // Start decides and end breaks ties: (2,5) comes before (2,7), and both come after (0,9);
    // fully equal pairs keep their pooled order.
    std::stable_sort(segments.begin(), segments.end(), [](const auto* a, const auto* b) {
        return a->start != b->start ? a->start < b->start : a->end < b->end;
    });
    std::string joined;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        if (index > 0) {
            joined += ' ';
        }
        const auto& segment = *segments[index];
        // A segment whose word list is present but empty falls back to its own text, like one
        // without word timings.
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) {
                joined += word.word;
            }
        } else {
            joined += segment.text;
        }
    }
    return joined;
}

std::vector<FineTuneData::TimedWord> words(const std::vector<SpeechRuntime::TranscriptionResult>& results) {
    std::vector<FineTuneData::TimedWord> timed;
    for (const auto& result : results) {
        for (const auto& segment : result.segments) {
            // Segments without word timings add nothing, so results with none give an empty list.
            if (!segment.words) {
                continue;
            }
            for (const auto& word : *segment.words) {
                timed.emplace_back(word.word, static_cast<double>(word.start), static_cast<double>(word.end));
            }
        }
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return timed;
}

}  // namespace FineTuneEvaluation::RecognizedText
