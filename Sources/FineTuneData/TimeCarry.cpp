// Carrying segment times onto a corrected transcript.
#include "FineTuneData/TimeCarry.hpp"

#include "FineTuneData/Scoring.hpp"
#include "FineTuneData/TextJoining.hpp"
#include "FineTuneData/TranscriptAligner.hpp"

#include <algorithm>

namespace FineTuneData::TimeCarry {
namespace {

using CueIndex = std::optional<std::int64_t>;

// One output cue: an inclusive range of corrected-text tokens, the inclusive range of original
// cues whose times it takes, and the number of corrected words it holds.
struct Segment {
    std::int64_t firstToken = 0;
    std::int64_t lastToken = 0;
    std::int64_t firstCue = 0;
    std::int64_t lastCue = 0;
    std::int64_t words = 0;
};

// A run of unmatched corrected words takes cues from the recognised words between its matched
// neighbours: all of it one cue when those words share one, word by word when the counts agree.
// A run much longer than the gap stays without cues.
void fillUnmatchedRuns(std::vector<CueIndex>& cueOfWord, const std::vector<std::optional<std::int64_t>>& match,
                       const std::vector<std::int64_t>& cueOfRecognised) {
    const auto n = static_cast<std::int64_t>(match.size());
    const auto at = [](auto& list, std::int64_t index) -> auto& { return list[static_cast<std::size_t>(index)]; };
    std::int64_t k = 0;
    while (k < n) {
        if (at(match, k)) {
            ++k;
            continue;
        }
        const std::int64_t runStart = k;
        std::int64_t runEnd = runStart;
        while (runEnd < n && !at(match, runEnd)) {
            ++runEnd;
        }
        // previous and next are the recognised words matched on each side of the run, or one
        // before the first and one past the last at the text's edges. The gap slice needs previous
        // < next, so matches must rise along the corrected words.
        const std::int64_t previous = runStart == 0 ? -1 : *at(match, runStart - 1);
        const std::int64_t next = runEnd == n ? static_cast<std::int64_t>(cueOfRecognised.size()) : *at(match, runEnd);
        const std::vector<std::int64_t> gap(cueOfRecognised.begin() + previous + 1, cueOfRecognised.begin() + next);
        const auto gapLength = static_cast<std::int64_t>(gap.size());
        const std::int64_t runLength = runEnd - runStart;
        // A run may be at most twice the gap plus one: a gap of 2 recognised words allows runs of
        // up to 5 words. An empty gap never fills anything, and a longer run keeps no cue.
        if (2 * gapLength + 1 >= runLength) {
            if (gapLength > 0 && std::all_of(gap.begin(), gap.end(), [&](std::int64_t c) { return c == gap.front(); })) {
                for (std::int64_t w = runStart; w < runEnd; ++w) {
                    at(cueOfWord, w) = gap.front();
                }
            } else if (gapLength == runLength) {
                for (std::int64_t w = runStart; w < runEnd; ++w) {
                    at(cueOfWord, w) = at(gap, w - runStart);
                }
            }
        }
        k = runEnd;
    }
}

// The corrected text cut where the cue changes between two words of different tokens.
std::vector<Segment> segments(const std::vector<TranscriptAligner::Word>& words, const std::vector<CueIndex>& cueOfWord,
                              std::int64_t tokenCount, std::int64_t cueCount) {
    std::vector<Segment> out;
    Segment current;
    std::int64_t firstWord = 0;
    // Cuts only between two words that both have cues, whose cues differ and that come from
    // different tokens; words without cues join the segment around them.
    for (std::size_t h = 1; h < words.size(); ++h) {
        const CueIndex& before = cueOfWord[h - 1];
        const CueIndex& after = cueOfWord[h];
        if (words[h - 1].token == words[h].token || !before || !after || *before == *after) {
            continue;
        }
        current.lastToken = words[h - 1].token;
        current.lastCue = *before;
        current.words = static_cast<std::int64_t>(h) - firstWord;
        out.push_back(current);
        // Any tokens after the previous word's token go to the next segment.
        current.firstToken = words[h - 1].token + 1;
        current.firstCue = *after;
        firstWord = static_cast<std::int64_t>(h);
    }
    // The first segment starts at token 0 and cue 0, and the last ends at the last token and cue,
    // so together the segments span the whole corrected text and the whole original range.
    current.lastToken = tokenCount - 1;
    current.lastCue = cueCount - 1;
    current.words = static_cast<std::int64_t>(words.size()) - firstWord;
    out.push_back(current);
    return out;
}

}  // namespace

std::optional<Result> cues(std::string_view corrected, const std::vector<TimedText>& original, double maxDuration,
                           double minShared, std::optional<double> audioDuration) {
    const TranscriptAligner::Tokens tokens = TranscriptAligner::tokenize(corrected);
    std::vector<std::string> recognised;
    std::vector<std::int64_t> cueOfRecognised;
    // Flattened recognised words, each remembering the index of the cue it came from.
    for (std::size_t c = 0; c < original.size(); ++c) {
        for (std::string& word : Scoring::normalizedWords(original[c].text)) {
            recognised.push_back(std::move(word));
            cueOfRecognised.push_back(static_cast<std::int64_t>(c));
        }
    }
    if (tokens.words.empty() || recognised.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> correctedWords;
    for (const TranscriptAligner::Word& word : tokens.words) {
        correctedWords.push_back(word.text);
    }
    const auto match = TranscriptAligner::matches(correctedWords, recognised);
    const auto matchedCount = std::count_if(match.begin(), match.end(), [](const auto& m) { return m.has_value(); });
    // minShared is a fraction of the recognised words: with 0.5 and 100 recognised words, at least
    // 50 must be matched.
    if (minShared * static_cast<double>(recognised.size()) > static_cast<double>(matchedCount)) {
        return std::nullopt;
    }

    std::vector<CueIndex> cueOfWord(match.size());
    for (std::size_t w = 0; w < match.size(); ++w) {
        if (match[w]) {
            // Matched words take the cue of their recognised word; unmatched ones are left for
            // fillUnmatchedRuns.
            cueOfWord[w] = cueOfRecognised[static_cast<std::size_t>(*match[w])];
        }
    }
    fillUnmatchedRuns(cueOfWord, match, cueOfRecognised);

    Result result;
    result.totalWords = static_cast<std::int64_t>(tokens.words.size());
    const auto pieces = segments(tokens.words, cueOfWord, static_cast<std::int64_t>(tokens.tokens.size()),
                                 static_cast<std::int64_t>(original.size()));
    for (const Segment& segment : pieces) {
        const auto begin = tokens.tokens.begin();
        // Each cue runs from its first original cue's start to its last original cue's end; its
        // text is its tokens joined by single spaces.
        result.cues.emplace_back(original[static_cast<std::size_t>(segment.firstCue)].start,
                                 original[static_cast<std::size_t>(segment.lastCue)].end,
                                 joined(std::vector<std::string>(begin + segment.firstToken, begin + segment.lastToken + 1), " "));
    }
    // Words before the first heard one or after the last one were spoken somewhere in the
    // recording's edges, so the edge cues stretch to cover them.
    if (audioDuration) {
        if (!cueOfWord.front()) {
            result.cues.front().start = 0;
        }
        if (!cueOfWord.back()) {
            // std::max keeps the end of a last cue that already ends after the given duration.
            result.cues.back().end = std::max(result.cues.back().end, *audioDuration);
        }
    }
    // pieces and result.cues share indices, so keptWords counts the words of cues no longer than
    // maxDuration.
    for (std::size_t s = 0; s < pieces.size(); ++s) {
        if (result.cues[s].end - result.cues[s].start <= maxDuration) {
            result.keptWords += pieces[s].words;
        }
    }
    return result;
}

}  // namespace FineTuneData::TimeCarry
