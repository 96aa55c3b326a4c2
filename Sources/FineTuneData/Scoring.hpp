// Text scoring: the one normalisation and word splitting that every comparison of texts uses,
// the word edit distance with its breakdown, and digit detection. Pure functions; they never
// throw, and ill-formed UTF-8 is read as U+FFFD.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData::Scoring {

// Word edits between a reference and a hypothesis. A deletion is a reference word the
// hypothesis lacks; an insertion is a hypothesis word the reference lacks.
// distance == substitutions + deletions + insertions. Ordered field by field.
struct Edits {
    std::int64_t distance = 0;
    std::int64_t substitutions = 0;
    std::int64_t deletions = 0;
    std::int64_t insertions = 0;

    auto operator<=>(const Edits&) const = default;
};

// Compatibility-normalised (NFKC), lower-cased scalar by scalar, "ё" folded into "е",
// punctuation turned into spaces, words joined by single spaces.
std::string normalize(std::string_view text);

// The runs of user-perceived characters between white space, in order; case and punctuation stay.
std::vector<std::string> words(std::string_view text);

// words(normalize(text)).
std::vector<std::string> normalizedWords(std::string_view text);

// Word-level Levenshtein distance; words are equal under canonical equivalence. Among paths of
// equal distance the smallest Edits wins (fewest substitutions, then fewest deletions).
Edits edits(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

// True when a scalar has Numeric_Type Decimal or Digit (not fractions or Roman numerals).
bool containsDigits(std::string_view text);

}  // namespace FineTuneData::Scoring
