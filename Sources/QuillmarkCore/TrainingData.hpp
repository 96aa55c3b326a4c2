// The decoder prompt and end token of a checkpoint's tokenizer, and the rule that turns a manifest
// row's text into the token sequence the model is trained on, with the target positions the loss
// ignores. Position p of a sequence t0 … t(n−1) is the prediction of t(p+1) from t0 … tp.
#pragma once

#include "QuillmarkCore/ManifestRow.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace QuillmarkCore {

class WhisperTokenizer;

class TrainingDataError : public std::runtime_error {
public:
    enum class Case {
        missingSpecialToken,  // token: a prompt or end token that the tokenizer lacks
    };
    TrainingDataError(Case which, std::string token);
    Case which() const { return which_; }
    const std::string& token() const { return token_; }

private:
    Case which_;
    std::string token_;
};

struct TokenSequence {
    std::vector<std::int64_t> tokens;  // prompt, text, end token; at most the limit long
    std::vector<std::int64_t> masked;  // target positions the loss ignores, ascending

    bool operator==(const TokenSequence&) const = default;
};

struct TrainingData {
    // The ids of "<|startoftranscript|>", "<|ru|>", "<|transcribe|>" and "<|notimestamps|>".
    std::vector<std::int64_t> prefix;
    // The id of "<|endoftext|>": it ends every sequence and pads batches.
    std::int64_t end = 0;
    std::shared_ptr<const WhisperTokenizer> tokenizer;

    // Looks the five special tokens up in the tokenizer; throws TrainingDataError when one is missing.
    explicit TrainingData(std::shared_ptr<const WhisperTokenizer> tokenizer);

    // The row's sequence: prefix, the tokens of " " + text (none when the text is only white space),
    // then end, cut to the first maxTokens ids (a cut sequence loses its end token). The masked
    // positions are those of maskedPositions for the row's flags, below maxTokens.
    TokenSequence sequence(const ManifestRow& row, std::int64_t maxTokens) const;

    // Target positions of text tokens to ignore. Words begin at tokens whose text starts with "Ġ"
    // (a leading space); tokens before the first such start belong to no word. With `edges` and more
    // than two words, the first and last word are marked; with `digits`, every word whose decoded
    // text holds a decimal or digit character (not fractions or Roman numerals). Text index i becomes
    // position offset + i − 1; the positions come back ascending without repeats.
    std::vector<std::int64_t> maskedPositions(std::span<const std::int64_t> tokens, std::int64_t offset, bool edges,
                                              bool digits) const;
};

}  // namespace QuillmarkCore
