// Which word of one list corresponds to which word of another: unique 4-gram anchors, their
// longest increasing chain, and edit alignment in the gaps between them.
#include "FineTuneData/TranscriptAligner.hpp"

#include "Platform/Unicode.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>

namespace FineTuneData::TranscriptAligner {
namespace {

using Pair = std::pair<std::int64_t, std::int64_t>;
using WordId = std::int32_t;

// Gaps between anchors are edit-aligned only up to this many table cells (about 16 MB).
constexpr std::int64_t maxGapProduct = 4'000'000;
// Anchors are runs of this many consecutive words. Lists shorter than this give no anchors, and
// the whole list is then one edit-aligned gap.
constexpr std::size_t gramLength = 4;

// NFC makes composed and decomposed spellings of a word compare equal, both in anchor keys and in
// the word ids.
std::vector<std::string> canonical(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) {
        out.push_back(Platform::Unicode::nfc(word));
    }
    return out;
}

// Both lists (in NFC) as numbers, one per distinct word, so that words compare as integers.
struct Interned {
    std::vector<WordId> a;
    std::vector<WordId> b;
};

// One map serves both lists, so a word gets the same id in `a` and `b`. try_emplace keeps an
// existing id. A new word gets the count of distinct words seen before it, so ids are 0, 1, 2 and
// so on in order of first appearance.
Interned interned(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::unordered_map<std::string, WordId> ids;
    const auto idsOf = [&](const std::vector<std::string>& words) {
        std::vector<WordId> out;
        out.reserve(words.size());
        for (const std::string& word : words) {
            out.push_back(ids.try_emplace(word, static_cast<WordId>(ids.size())).first->second);
        }
        return out;
    };
    Interned out;
    out.a = idsOf(a);
    out.b = idsOf(b);
    return out;
}

// d(i, j) is the edit distance between the first i ids of `a` and the first j ids of `b`. The
// traceback from (n, m) prefers an equal-word diagonal step, then a substitution, then skipping a
// word of `a`. Only equal words become pairs, so the pairs rise strictly on both sides. For a =
// [x, y] and b = [y], the only pair is (1, 0). An empty side gives no pairs.
std::vector<Pair> editAlignment(std::span<const WordId> a, std::span<const WordId> b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const std::size_t width = m + 1;
    std::vector<std::int32_t> d((n + 1) * width);
    const auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& { return d[i * width + j]; };
    for (std::size_t j = 0; j <= m; ++j) {
        at(0, j) = static_cast<std::int32_t>(j);
    }
    for (std::size_t i = 1; i <= n; ++i) {
        at(i, 0) = static_cast<std::int32_t>(i);
        for (std::size_t j = 1; j <= m; ++j) {
            const std::int32_t diagonal = at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
            at(i, j) = std::min({at(i - 1, j) + 1, diagonal, at(i, j - 1) + 1});
        }
    }
    std::vector<Pair> pairs;
    std::size_t i = n;
    std::size_t j = m;
    while (i >= 1 && j >= 1) {
        if (a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            pairs.emplace_back(i - 1, j - 1);
            --i;
            --j;
        } else if (at(i, j) == at(i - 1, j - 1) + 1) {
            --i;
            --j;
        } else if (at(i, j) == at(i - 1, j) + 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// Holds how often a 4-gram occurs and the start position of its first occurrence. That position is
// meaningful only when the count is 1.
struct GramCount {
    std::int64_t count = 0;
    std::int64_t first = 0;
};

std::unordered_map<std::string, GramCount> grams(const std::vector<std::string>& words) {
    std::unordered_map<std::string, GramCount> out;
    // Each key is the four words joined by single spaces.
    for (std::size_t i = 0; i + gramLength <= words.size(); ++i) {
        std::string key = words[i];
        for (std::size_t k = 1; k < gramLength; ++k) {
            key += ' ';
            key += words[i + k];
        }
        GramCount& gram = out[key];
        if (gram.count++ == 0) {
            gram.first = static_cast<std::int64_t>(i);
        }
    }
    return out;
}

// The positions of the 4-grams that occur once in each list, sorted by their position in a.
std::vector<Pair> anchors(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto gramsOfA = grams(a);
    const auto gramsOfB = grams(b);
    std::vector<Pair> out;
    for (const auto& [key, inA] : gramsOfA) {
        if (inA.count != 1) {
            continue;
        }
        const auto inB = gramsOfB.find(key);
        if (inB != gramsOfB.end() && inB->second.count == 1) {
            out.emplace_back(inA.first, inB->second.first);
        }
    }
    // The pairs come out of an unordered_map, so they are sorted here. Each unique gram has its
    // own position in `a`, so after sorting the firsts strictly rise, which longestIncreasing
    // relies on.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// `out` has one entry per word of `a`, holding the index of the matching word in `b`, or no value
// when that word has no match.
std::vector<std::optional<std::int64_t>> matches(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::vector<std::string> canonicalA = canonical(a);
    const std::vector<std::string> canonicalB = canonical(b);
    std::vector<std::optional<std::int64_t>> out(a.size());
    std::vector<Pair> pairs;
    for (const auto& [i, j] : longestIncreasing(anchors(canonicalA, canonicalB))) {
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(gramLength); ++k) {
            // Consecutive anchors overlap. For example, anchors (10, 20) and (11, 21) both cover
            // (11, 21) through (13, 23), so the second anchor adds only (14, 24). A pair is kept
            // only when it lies beyond the last kept pair on both sides.
            if (pairs.empty() || (i + k > pairs.back().first && j + k > pairs.back().second)) {
                pairs.emplace_back(i + k, j + k);
            }
        }
    }
    const auto lengthOfA = static_cast<std::int64_t>(a.size());
    // This sentinel closes the last gap. The x < lengthOfA check below keeps it out of `out`.
    pairs.emplace_back(lengthOfA, static_cast<std::int64_t>(b.size()));

    const Interned ids = interned(canonicalA, canonicalB);
    // Starting at (-1, -1) makes the first gap begin at index 0 of each list.
    Pair previous{-1, -1};
    for (const auto& [x, y] : pairs) {
        // Example: previous (3, 5) and next (7, 8) give gapA = 3 (words 4, 5 and 6) and gapB = 2
        // (words 6 and 7).
        const std::int64_t gapA = x - previous.first - 1;
        const std::int64_t gapB = y - previous.second - 1;
        // A gap that is empty on either side has nothing to align. Larger gaps stay unmatched,
        // which caps the distance table at maxGapProduct cells.
        if (gapA > 0 && gapB > 0 && gapA * gapB <= maxGapProduct) {
            const auto gapOfA = std::span(ids.a).subspan(static_cast<std::size_t>(previous.first + 1),
                                                         static_cast<std::size_t>(gapA));
            const auto gapOfB = std::span(ids.b).subspan(static_cast<std::size_t>(previous.second + 1),
                                                         static_cast<std::size_t>(gapB));
            for (const auto& [p, q] : editAlignment(gapOfA, gapOfB)) {
                // editAlignment returns offsets inside the gap, so the gap's start is added back
                // on each side.
                out[static_cast<std::size_t>(previous.first + 1 + p)] = previous.second + 1 + q;
            }
        }
        if (x < lengthOfA) {
            out[static_cast<std::size_t>(x)] = y;
        }
        previous = {x, y};
    }
    return out;
}

// This is the longest chain strictly increasing in `.second`, found by patience sorting in O(n log
// n). tails[k] holds the index of the pair ending the chain of length k+1 with the smallest end,
// and backLinks holds each pair's predecessor. Example: seconds 3, 1, 2, 5, 4 give the chain 1, 2,
// 4. Empty input gives an empty chain.
std::vector<Pair> longestIncreasing(const std::vector<Pair>& pairs) {
    std::vector<std::size_t> tails;
    std::vector<std::int64_t> backLinks(pairs.size(), -1);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::int64_t v = pairs[i].second;
        std::size_t lo = 0;
        std::size_t hi = tails.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (pairs[tails[mid]].second < v) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo > 0) {
            backLinks[i] = static_cast<std::int64_t>(tails[lo - 1]);
        }
        if (lo == tails.size()) {
            tails.push_back(i);
        } else {
            tails[lo] = i;
        }
    }
    std::vector<Pair> chain;
    for (std::int64_t i = tails.empty() ? -1 : static_cast<std::int64_t>(tails.back()); i >= 0;
         i = backLinks[static_cast<std::size_t>(i)]) {
        chain.push_back(pairs[static_cast<std::size_t>(i)]);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// This overload normalises and interns the words the same way matches does, then runs the same
// edit table on the ids.
std::vector<Pair> editAlignment(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const Interned ids = interned(canonical(a), canonical(b));
    return editAlignment(std::span<const WordId>(ids.a), std::span<const WordId>(ids.b));
}

}  // namespace FineTuneData::TranscriptAligner
