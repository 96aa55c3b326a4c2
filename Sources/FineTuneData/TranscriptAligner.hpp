// Cutting a long plain transcript into timed clips with the words a speech recogniser heard and
// timed in the same recording: transcript words are matched to heard words, cut points are placed
// at the edges and at pauses, and the cut points are walked greedily, keeping a clip only where
// enough of its words were heard and the recogniser did not hear many more. Clip texts are the
// transcript's tokens as written, so punctuation and letter case survive.
//
// Pure functions: they keep no state, never throw on any input and may run on any thread.
// Words are equal under Unicode canonical equivalence.
#pragma once

#include <FineTuneData/TimedText.hpp>
#include <FineTuneData/TimedWord.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FineTuneData::TranscriptAligner {

struct Options {
    double maxDuration = 25;    // longest clip, seconds
    double minDuration = 4;     // clips at least this long are preferred, seconds
    double minPause = 0.1;      // shortest silence between two words that makes a cut point, seconds
    double minAgreement = 0.8;  // share of a clip's words that must have been heard; 1 / it bounds
                                // how many more words the recogniser may have heard
};

struct Result {
    std::vector<TimedText> clips;  // in the order the walk found them: in time order, not overlapping
    std::int64_t keptWords = 0;    // transcript words inside the kept clips, heard or not
    std::int64_t totalWords = 0;   // all normalised transcript words

    bool operator==(const Result&) const = default;
};

// One normalised transcript word and the index of the whitespace-separated token it came from.
struct Word {
    std::string text;
    std::int64_t token = 0;

    bool operator==(const Word&) const = default;
};

// The normalised words of the text's whitespace-separated tokens, each with its token's index,
// and the tokens themselves as written.
struct Tokens {
    std::vector<std::string> tokens;
    std::vector<Word> words;
};
Tokens tokenize(std::string_view text);

// The transcript cut into clips at pauses between the timed words (seconds from the start of the
// recording), taken in time order; words whose times are not finite or negative, or that end before
// they start, are passed over. Clips come in time order, do not overlap and last longer than zero
// seconds; a clip ends by audioDuration when the words do.
Result align(std::string_view transcript, const std::vector<TimedWord>& words, double audioDuration,
             const Options& options = Options());

// For each word of a, the index in b of the word it corresponds to, or no value. The present
// entries strictly increase and always join equal words. Anchors are the 4-grams that occur
// exactly once in each list; the gaps between anchors are matched by edit alignment when the
// product of their lengths is at most 4,000,000, and stay unmatched otherwise.
std::vector<std::optional<std::int64_t>> matches(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The longest subsequence of the pairs (sorted by first element) whose second elements strictly
// increase; among equally long ones, the one that patience sorting finds.
std::vector<std::pair<std::int64_t, std::int64_t>> longestIncreasing(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs);

// The pairs (i, j) with a[i] equal to b[j] of one minimal word edit alignment, ascending.
std::vector<std::pair<std::int64_t, std::int64_t>> editAlignment(const std::vector<std::string>& a,
                                                                 const std::vector<std::string>& b);

// True when the token's first character is one of — – - « „ “ ‘ ( [ {: it opens the text that follows.
bool opensText(std::string_view token);

}  // namespace FineTuneData::TranscriptAligner
