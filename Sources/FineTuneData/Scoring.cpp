/*
 * Turns texts into comparable word lists and compares them. normalize folds a text, words splits a
 * text at white-space grapheme clusters, and edits runs a word-level dynamic program over two
 * lists while keeping only two rows. normalize ends by calling words, so runs of white space and
 * punctuation collapse to single spaces.
 */
#include "FineTuneData/Scoring.hpp"

#include "Platform/Unicode.hpp"

namespace FineTuneData::Scoring {
namespace Unicode = Platform::Unicode;

std::string normalize(std::string_view text) {
    const std::string lowered = Unicode::lowercasedPerScalar(Unicode::nfkc(text));
    std::u32string scalars = Unicode::scalars(lowered);
    for (char32_t& c : scalars) {
        // Lower-casing ran first, so a capital Ё already arrives here as ё and is folded too.
        if (c == U'\u0451') {
            c = U'\u0435';
        } else if (Unicode::isPunctuation(c)) {
            c = U' ';
        }
    }
    std::string out;
    // Splitting and rejoining drops the leading, trailing and repeated spaces left by the
    // punctuation step.
    for (const std::string& word : words(Unicode::utf8(scalars))) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    }
    return out;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (const std::string& character : Unicode::graphemes(text)) {
        // A UTF-8 scalar takes at most 4 bytes, so the cluster's first scalar lies within its
        // first 4 bytes. A white-space cluster ends the current word and is not kept.
        const std::u32string first = Unicode::scalars(std::string_view(character).substr(0, 4));
        if (!first.empty() && Unicode::isWhiteSpace(first.front())) {
            if (!current.empty()) {
                out.push_back(std::move(current));
                current.clear();
            }
        } else {
            current += character;
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

std::vector<std::string> normalizedWords(std::string_view text) {
    return words(normalize(text));
}

Edits edits(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    std::vector<std::string> ref;
    std::vector<std::string> hyp;
    ref.reserve(reference.size());
    hyp.reserve(hypothesis.size());
    for (const auto& w : reference) {
        // NFC makes canonically equivalent spellings of a word compare equal with ==.
        ref.push_back(Unicode::nfc(w));
    }
    for (const auto& w : hypothesis) {
        hyp.push_back(Unicode::nfc(w));
    }

    const std::size_t n = hyp.size();
    std::vector<Edits> previous(n + 1);
    std::vector<Edits> row(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        // The first row stands for an empty reference, where j hypothesis words cost j insertions.
        // Likewise row[0] below is i deletions.
        previous[j] = {static_cast<std::int64_t>(j), 0, 0, static_cast<std::int64_t>(j)};
    }
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        row[0] = {static_cast<std::int64_t>(i), 0, static_cast<std::int64_t>(i), 0};
        for (std::size_t j = 1; j <= n; ++j) {
            if (ref[i - 1] == hyp[j - 1]) {
                row[j] = previous[j - 1];
                continue;
            }
            Edits best = previous[j - 1];
            best.distance += 1;
            best.substitutions += 1;
            Edits deletion = previous[j];
            deletion.distance += 1;
            deletion.deletions += 1;
            // Edits compares distance first, so among equal distances the path with fewer
            // substitutions, then fewer deletions, wins. For reference [a, b] against hypothesis
            // [a], the last cell takes the deletion {1, 0, 1, 0} over the substitution {2, 1, 1,
            // 0}.
            if (deletion < best) {
                best = deletion;
            }
            Edits insertion = row[j - 1];
            insertion.distance += 1;
            insertion.insertions += 1;
            if (insertion < best) {
                best = insertion;
            }
            row[j] = best;
        }
        std::swap(previous, row);
    }
    // After the final swap, previous holds the last row. An empty reference returns n insertions.
    return previous[n];
}

bool containsDigits(std::string_view text) {
    for (char32_t c : Unicode::scalars(text)) {
        if (Unicode::isDecimalOrDigit(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace FineTuneData::Scoring
