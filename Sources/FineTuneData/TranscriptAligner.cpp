// Cutting a long transcript into clips at the pauses between timed words.
#include "FineTuneData/TranscriptAligner.hpp"

#include "FineTuneData/Scoring.hpp"
#include "FineTuneData/TextJoining.hpp"

#include "Platform/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace FineTuneData::TranscriptAligner {
namespace {

// Silence kept before the first heard word and after the last one, seconds.
constexpr double edgeMargin = 0.3;

struct HeardEntry {
    std::string text;
    double start = 0;
    double end = 0;
};

struct CutPoint {
    std::int64_t word = 0;  // the last transcript word before the cut, -1 before the first
    double time = 0;
    double weight = 0;
};

// One entry per normalised word of each timed word, in time order. Words with times that are not
// finite, that lie before the recording or that end before they start cannot be placed and are
// passed over. A recogniser gives
// its words in time order; words out of order are put in order first, so that clips never run
// backwards.
std::vector<HeardEntry> heardEntries(const std::vector<TimedWord>& words) {
    std::vector<const TimedWord*> ordered;
    for (const TimedWord& word : words) {
        if (std::isfinite(word.start) && std::isfinite(word.end) && word.start >= 0 && word.end >= word.start) {
            ordered.push_back(&word);
        }
    }
    const auto byStart = [](const TimedWord* a, const TimedWord* b) { return a->start < b->start; };
    if (!std::is_sorted(ordered.begin(), ordered.end(), byStart)) {
        std::stable_sort(ordered.begin(), ordered.end(), byStart);
    }
    std::vector<HeardEntry> entries;
    for (const TimedWord* word : ordered) {
        for (std::string& text : Scoring::normalizedWords(word->text)) {
            entries.push_back({std::move(text), word->start, word->end});
        }
    }
    return entries;
}

std::vector<CutPoint> cutPoints(const std::vector<Word>& words, const std::vector<std::optional<std::int64_t>>& match,
                                const std::vector<HeardEntry>& heard, double audioDuration, const Options& options) {
    const auto n = static_cast<std::int64_t>(words.size());
    const auto entry = [&](std::int64_t w) -> const HeardEntry& {
        return heard[static_cast<std::size_t>(*match[static_cast<std::size_t>(w)])];
    };
    const auto isHeard = [&](std::int64_t w) { return match[static_cast<std::size_t>(w)].has_value(); };

    std::vector<CutPoint> points;
    if (isHeard(0)) {
        points.push_back({-1, std::max(entry(0).start - edgeMargin, 0.0), 1.0});
    }
    for (std::int64_t w = 1; w < n; ++w) {
        // Words of one token never get a cut between them.
        if (words[static_cast<std::size_t>(w - 1)].token == words[static_cast<std::size_t>(w)].token ||
            !isHeard(w - 1) || !isHeard(w) || *match[static_cast<std::size_t>(w)] != *match[static_cast<std::size_t>(w - 1)] + 1) {
            continue;
        }
        const double pause = entry(w).start - entry(w - 1).end;
        if (pause >= options.minPause) {
            points.push_back({w - 1, (entry(w - 1).end + entry(w).start) * 0.5, pause});
        }
    }
    if (isHeard(n - 1)) {
        points.push_back({n - 1, std::min(entry(n - 1).end + edgeMargin, audioDuration), 1.0});
    }
    return points;
}

// The tokens of the clip from its first word's token through its last word's, followed by the
// punctuation-only tokens up to the next word's token, stopping before one that opens the text
// after it.
std::string clipText(const Tokens& tokens, std::int64_t firstWord, std::int64_t lastWord) {
    const auto& words = tokens.words;
    const std::int64_t first = words[static_cast<std::size_t>(firstWord)].token;
    const std::int64_t lastWithWords = words[static_cast<std::size_t>(lastWord)].token;
    const auto next = static_cast<std::size_t>(lastWord + 1);
    const std::int64_t nextWithWords =
        next < words.size() ? words[next].token : static_cast<std::int64_t>(tokens.tokens.size());
    std::int64_t last = lastWithWords;
    while (last + 1 < nextWithWords && !opensText(tokens.tokens[static_cast<std::size_t>(last + 1)])) {
        ++last;
    }
    const auto begin = tokens.tokens.begin();
    return joined(std::vector<std::string>(begin + first, begin + last + 1), " ");
}

}  // namespace

Tokens tokenize(std::string_view text) {
    Tokens out;
    out.tokens = Scoring::words(text);
    for (std::size_t t = 0; t < out.tokens.size(); ++t) {
        for (std::string& word : Scoring::normalizedWords(out.tokens[t])) {
            out.words.push_back({std::move(word), static_cast<std::int64_t>(t)});
        }
    }
    return out;
}

Result align(std::string_view transcript, const std::vector<TimedWord>& words, double audioDuration,
             const Options& options) {
    const Tokens tokens = tokenize(transcript);
    const std::vector<HeardEntry> heard = heardEntries(words);

    Result result;
    result.totalWords = static_cast<std::int64_t>(tokens.words.size());
    if (tokens.words.empty()) {
        return result;
    }
    std::vector<std::string> transcriptTexts;
    for (const Word& word : tokens.words) {
        transcriptTexts.push_back(word.text);
    }
    std::vector<std::string> heardTexts;
    for (const HeardEntry& entry : heard) {
        heardTexts.push_back(entry.text);
    }
    const auto match = matches(transcriptTexts, heardTexts);
    const std::vector<CutPoint> points = cutPoints(tokens.words, match, heard, audioDuration, options);
    if (points.size() < 2) {
        return result;
    }

    std::vector<double> starts;
    for (const HeardEntry& entry : heard) {
        starts.push_back(entry.start);
    }
    const auto firstStart = [&](double atLeast) {
        return static_cast<std::int64_t>(std::lower_bound(starts.begin(), starts.end(), atLeast) - starts.begin());
    };
    // matchedBefore[w] = how many of the words before w were heard.
    std::vector<std::int64_t> matchedBefore(match.size() + 1, 0);
    for (std::size_t w = 0; w < match.size(); ++w) {
        matchedBefore[w + 1] = matchedBefore[w] + (match[w] ? 1 : 0);
    }

    std::size_t i = 0;
    while (i + 1 < points.size()) {
        const CutPoint& cur = points[i];
        std::vector<std::size_t> candidates;
        for (std::size_t k = i + 1; k < points.size(); ++k) {
            const double length = points[k].time - cur.time;
            // A clip must last longer than nothing; cut points can fall out of time order when the
            // words run past the audio's end.
            if (length <= options.maxDuration && length > 0) {
                candidates.push_back(k);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t x, std::size_t y) {
            const bool longX = points[x].time - cur.time >= options.minDuration;
            const bool longY = points[y].time - cur.time >= options.minDuration;
            if (longX != longY) {
                return longX;
            }
            return points[x].weight > points[y].weight;
        });
        const auto accepted = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t k) {
            const CutPoint& c = points[k];
            const double wordCount = static_cast<double>(c.word - cur.word);
            const auto matched = static_cast<double>(matchedBefore[static_cast<std::size_t>(c.word + 1)] -
                                                     matchedBefore[static_cast<std::size_t>(cur.word + 1)]);
            const auto heardCount = static_cast<double>(firstStart(c.time) - firstStart(cur.time));
            return options.minAgreement * wordCount <= matched && heardCount <= wordCount / options.minAgreement;
        });
        if (accepted == candidates.end()) {
            ++i;
            continue;
        }
        const CutPoint& c = points[*accepted];
        result.clips.emplace_back(cur.time, c.time, clipText(tokens, cur.word + 1, c.word));
        result.keptWords += c.word - cur.word;
        i = *accepted;
    }
    return result;
}

bool opensText(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    const std::vector<std::string> characters = Platform::Unicode::graphemes(token);
    static const std::vector<std::string> openers = {"—", "–", "-", "«", "„", "“", "‘", "(", "[", "{"};
    return std::find(openers.begin(), openers.end(), characters.front()) != openers.end();
}

}  // namespace FineTuneData::TranscriptAligner
