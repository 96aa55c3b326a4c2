// Token sequences of training rows and the positions their loss ignores.
#include "QuillmarkCore/TrainingData.hpp"

#include "Platform/Unicode.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace QuillmarkCore {
namespace {

// The switch has one case; the final return covers any value outside the enumeration.
std::string errorMessage(TrainingDataError::Case which, const std::string& token) {
    switch (which) {
        case TrainingDataError::Case::missingSpecialToken:
            return "The checkpoint's tokenizer has no token " + token +
                   ". Use a multilingual Whisper checkpoint with its own tokenizer.json.";
    }
    return "The checkpoint's tokenizer cannot be used for training.";
}

std::int64_t specialId(const WhisperTokenizer& tokenizer, const std::string& token) {
    const auto id = tokenizer.id(token);
    if (!id) {
        throw TrainingDataError(TrainingDataError::Case::missingSpecialToken, token);
    }
    return *id;
}

// "Ġ", the byte-level spelling of a space, in UTF-8.
constexpr std::string_view wordStartMark = "\xC4\xA0";

}  // namespace

TrainingDataError::TrainingDataError(Case which, std::string token)
    : std::runtime_error(errorMessage(which, token)), which_(which), token_(std::move(token)) {}

// Prefix order matters: makeBatch counts targets from position 3, which assumes exactly these four
// prompt tokens precede the text. The first missing token throws, so a partly filled TrainingData
// is never returned.
TrainingData::TrainingData(std::shared_ptr<const WhisperTokenizer> tokenizer_) : tokenizer(std::move(tokenizer_)) {
    static const std::array<std::string, 4> promptTokens = {"<|startoftranscript|>", "<|ru|>", "<|transcribe|>",
                                                            "<|notimestamps|>"};
    for (const std::string& token : promptTokens) {
        prefix.push_back(specialId(*tokenizer, token));
    }
    end = specialId(*tokenizer, "<|endoftext|>");
}

TokenSequence TrainingData::sequence(const ManifestRow& row, std::int64_t maxTokens) const {
    std::vector<std::int64_t> text;
    // Whitespace-only text yields no text tokens, so the sequence is just the prefix followed by
    // the end token.
    if (!Platform::Unicode::trimmedOfWhitespaceAndNewlines(row.text).empty()) {
        // The leading space makes the first word's first token start with "Ġ", so it counts as a
        // word start in maskedPositions.
        text = tokenizer->encode(" " + row.text);
    }
    const auto offset = static_cast<std::int64_t>(prefix.size());
    TokenSequence result;
    // Positions are computed against the full sequence; any that fall past the cut are removed
    // below.
    result.masked = maskedPositions(text, offset, row.maskEdges, row.maskDigits);
    result.tokens = prefix;
    result.tokens.insert(result.tokens.end(), text.begin(), text.end());
    result.tokens.push_back(end);

    // A negative maxTokens acts as 0 and leaves an empty sequence.
    const std::int64_t limit = std::max<std::int64_t>(maxTokens, 0);
    if (static_cast<std::int64_t>(result.tokens.size()) > limit) {
        result.tokens.resize(static_cast<std::size_t>(limit));
    }
    std::erase_if(result.masked, [limit](std::int64_t position) { return position >= limit; });
    return result;
}

std::vector<std::int64_t> TrainingData::maskedPositions(std::span<const std::int64_t> tokens, std::int64_t offset,
                                                        bool edges, bool digits) const {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto text = tokenizer->token(tokens[i]);
        if (text && text->starts_with(wordStartMark)) {
            starts.push_back(i);
        }
    }
    // Word k covers [starts[k], starts[k + 1]), the last word runs to the end.
    const auto wordEnd = [&](std::size_t k) { return k + 1 < starts.size() ? starts[k + 1] : tokens.size(); };

    std::vector<bool> marked(tokens.size(), false);
    const auto markWord = [&](std::size_t k) {
        std::fill(marked.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                  marked.begin() + static_cast<std::ptrdiff_t>(wordEnd(k)), true);
    };
    // Requiring more than two words ensures that masking both edges still leaves at least one word
    // counted.
    if (edges && starts.size() > 2) {
        markWord(0);
        markWord(starts.size() - 1);
    }
    if (digits) {
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // Each word is decoded on its own, so a digit anywhere in it masks every one of its
            // tokens.
            const std::string word = tokenizer->decode(tokens.subspan(starts[k], wordEnd(k) - starts[k]));
            const std::u32string scalars = Platform::Unicode::scalars(word);
            if (std::any_of(scalars.begin(), scalars.end(), Platform::Unicode::isDecimalOrDigit)) {
                markWord(k);
            }
        }
    }

    // Indices ascend, so the positions do too and cannot repeat.
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i]) {
            // Text index i is sequence token offset + i, which is predicted from the position
            // before it. Example: with offset 4, index 0 becomes position 3.
            positions.push_back(offset + static_cast<std::int64_t>(i) - 1);
        }
    }
    return positions;
}

}  // namespace QuillmarkCore
