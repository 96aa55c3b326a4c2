// Word timings from the decoder's cross-attention: the attention of the alignment heads over the
// audio positions is normalised per position, median-filtered along time and averaged over the
// heads; dynamic time warping then finds the monotone path of tokens through time, and each
// word's start and end are the times at which the path enters its first token and leaves its
// last. Pure arithmetic on plain arrays; the decoder supplies the attention weights.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace SpeechRuntime {

// A row-major matrix of 32-bit floats.
struct Matrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<float> values;

    float& at(std::size_t row, std::size_t column) { return values[row * columns + column]; }
    float at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
};

// Attention weights of several heads over the same tokens (rows) and audio positions (columns),
// each already a probability distribution over positions. Gives their per-position z-score over
// the tokens, median-filtered along the positions with `medianWidth` (odd; reflected at the
// edges), averaged over the heads.
Matrix alignmentMatrix(std::span<const Matrix> heads, std::size_t medianWidth = 7);

// The cheapest monotone path through the cost matrix from its first to its last cell, moving one
// row down, one column right, or both at once. Ties prefer moving right, then down.
struct WarpingPath {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> columns;
};
WarpingPath dynamicTimeWarp(const Matrix& cost);

// For each row of the path's matrix, the column at which the path first enters that row,
// converted to seconds with `secondsPerColumn`.
std::vector<double> rowEntryTimes(const WarpingPath& path, std::size_t rowCount, double secondsPerColumn);

// One word of decoded text: its text (with the leading space the tokens gave it) and its tokens.
struct WordTokens {
    std::string text;
    std::vector<std::int64_t> tokens;

    bool operator==(const WordTokens&) const = default;
};

// Groups text tokens into words. Tokens are first gathered into pieces that decode to whole
// UTF-8 text (a letter split over tokens stays whole); a piece that begins with a space or is
// punctuation starts a new word, other pieces continue the current one. Then opening punctuation
// (quotes, brackets, «, ¿, -) standing alone is merged into the word after it and closing
// punctuation (. , ! ? : » quotes, brackets) into the word before it. `decode` turns tokens into
// text.
std::vector<WordTokens> splitIntoWords(std::span<const std::int64_t> tokens,
                                       const std::function<std::string(std::span<const std::int64_t>)>& decode);

}  // namespace SpeechRuntime
