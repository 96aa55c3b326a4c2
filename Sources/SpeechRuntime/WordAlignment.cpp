// Alignment matrix, dynamic time warping and word grouping for word timings.
#include <SpeechRuntime/WordAlignment.hpp>

#include <Platform/Unicode.hpp>
#include <SpeechRuntime/StepThreads.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace SpeechRuntime {
namespace {

// Index into [0, n) of position i of a sequence reflected at both ends (no edge repeat).
std::size_t reflected(std::ptrdiff_t i, std::size_t n) {
    // A one-element sequence reflects onto itself, and returning early also avoids a period of
    // zero in the modulo below.
    if (n == 1) {
        return 0;
    }
    // The period is 2(n - 1). For example, with n = 4: -1 → 5 → 1, -2 → 4 → 2, 4 → 2 and 5 → 1.
    const auto period = static_cast<std::ptrdiff_t>(2 * (n - 1));
    i %= period;
    if (i < 0) {
        i += period;
    }
    return static_cast<std::size_t>(i < static_cast<std::ptrdiff_t>(n) ? i : period - i);
}

// Row by row, so the sums of every column advance together through memory.
void normalizeColumns(Matrix& m) {
    // Computes each column's mean and population standard deviation (dividing by rows, not rows -
    // 1), accumulated in double.
    std::vector<double> means(m.columns, 0.0);
    for (std::size_t r = 0; r < m.rows; ++r) {
        for (std::size_t c = 0; c < m.columns; ++c) {
            means[c] += m.at(r, c);
        }
    }
    for (double& mean : means) {
        mean /= static_cast<double>(m.rows);
    }
    std::vector<double> deviations(m.columns, 0.0);
    for (std::size_t r = 0; r < m.rows; ++r) {
        for (std::size_t c = 0; c < m.columns; ++c) {
            const double d = m.at(r, c) - means[c];
            deviations[c] += d * d;
        }
    }
    for (double& deviation : deviations) {
        deviation = std::sqrt(deviation / static_cast<double>(m.rows));
    }
    for (std::size_t r = 0; r < m.rows; ++r) {
        for (std::size_t c = 0; c < m.columns; ++c) {
            // A position every token attends to equally carries no timing information.
            m.at(r, c) = deviations[c] > 0 ? static_cast<float>((m.at(r, c) - means[c]) / deviations[c]) : 0.0f;
        }
    }
}

// Rows are filtered apart on the step threads; a window reaches past the row's ends only in its
// first and last few columns.
void medianFilterRows(Matrix& m, std::size_t width) {
    // Widths of 0 or 1 leave the matrix unchanged. An even width is rounded up by the half
    // computation, so a width of 6 uses a 7-value window.
    if (width <= 1 || m.columns == 0) {
        return;
    }
    const auto half = static_cast<std::ptrdiff_t>(width / 2);
    const auto columns = static_cast<std::ptrdiff_t>(m.columns);
    // Works on ranges of at least 4 rows. Each range has its own row copy and window buffer,
    // because rows are written in place while other threads handle other rows.
    StepThreads::parallelFor(static_cast<std::int64_t>(m.rows), 4, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> row(m.columns);
        std::vector<float> window(2 * static_cast<std::size_t>(half) + 1);
        for (auto r = static_cast<std::size_t>(begin); r < static_cast<std::size_t>(end); ++r) {
            // The row is copied first because medians are written back into m while later columns
            // still need the original values.
            std::copy_n(m.values.begin() + static_cast<std::ptrdiff_t>(r * m.columns), m.columns, row.begin());
            for (std::ptrdiff_t c = 0; c < columns; ++c) {
                // Interior columns copy a contiguous slice of the row. Edge columns are reflected
                // instead: with half 3 at c = 0, the window is row[3], row[2], row[1], row[0],
                // row[1], row[2], row[3].
                if (c >= half && c + half < columns) {
                    std::copy_n(row.begin() + (c - half), window.size(), window.begin());
                } else {
                    for (std::ptrdiff_t k = -half; k <= half; ++k) {
                        window[static_cast<std::size_t>(k + half)] = row[reflected(c + k, m.columns)];
                    }
                }
                auto middle = window.begin() + half;
                // nth_element puts the median at the middle and reorders the rest. That reordering
                // is harmless because the window is refilled for each column.
                std::nth_element(window.begin(), middle, window.end());
                m.at(r, static_cast<std::size_t>(c)) = *middle;
            }
        }
    });
}

// True only for non-empty text in which every scalar is Unicode punctuation or one of the listed
// ASCII symbols; empty text gives false.
bool isPunctuationText(std::string_view text) {
    const std::u32string scalars = Platform::Unicode::scalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return Platform::Unicode::isPunctuation(c) || (c < 0x80 && std::string_view("$+<=>^`|~").find(char(c)) !=
                                                                        std::string_view::npos);
    });
}

// Same rule as above, but checked against the given set: non-empty, and every scalar is in the
// set.
bool consistsOf(std::string_view text, std::u32string_view set) {
    const std::u32string scalars = Platform::Unicode::scalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), [&](char32_t c) {
        return set.find(c) != std::u32string_view::npos;
    });
}

constexpr std::u32string_view openingPunctuation = U"\"'“¿([{-«„";
constexpr std::u32string_view closingPunctuation = U"\"'.。,，!！?？:：”)]}、»…;";

// True when the decoded text does not contain that byte sequence; splitIntoWords uses it to end a
// piece.
bool decodesWhole(const std::string& text) { return text.find("\xEF\xBF\xBD") == std::string::npos; }

}  // namespace

// Each head is normalised per column and median-filtered per row, then the heads are averaged
// element by element. Every head must match the first head's shape, and no heads at all gives an
// empty matrix.
Matrix alignmentMatrix(std::span<const Matrix> heads, std::size_t medianWidth) {
    if (heads.empty()) {
        return {};
    }
    Matrix result{heads[0].rows, heads[0].columns, std::vector<float>(heads[0].values.size(), 0.0f)};
    for (const Matrix& head : heads) {
        if (head.rows != result.rows || head.columns != result.columns) {
            throw std::invalid_argument("alignment heads of different shapes");
        }
        // Normalising works on a copy, so the caller's heads are not changed.
        Matrix normalized = head;
        normalizeColumns(normalized);
        medianFilterRows(normalized, medianWidth);
        for (std::size_t i = 0; i < result.values.size(); ++i) {
            result.values[i] += normalized.values[i];
        }
    }
    for (float& v : result.values) {
        v /= static_cast<float>(heads.size());
    }
    return result;
}

WarpingPath dynamicTimeWarp(const Matrix& cost) {
    const std::size_t n = cost.rows;
    const std::size_t m = cost.columns;
    if (n == 0 || m == 0) {
        return {};
    }
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // total[i][j] is the cheapest path cost ending in cell (i - 1, j - 1); row and column 0 are
    // the virtual start.
    std::vector<float> total((n + 1) * (m + 1), infinity);
    std::vector<std::uint8_t> step((n + 1) * (m + 1), 2);  // 0 diagonal, 1 down, 2 right
    auto index = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    // Only the virtual start is 0, and the rest of row 0 and column 0 stays infinite. Cell (1,1)
    // therefore always comes diagonally from the start, and the other cells of the first cost row
    // can only come from their left.
    total[0] = 0;
    for (std::size_t j = 1; j <= m; ++j) {
        // Going column by column still fills the cell above, the cell to the left and the cell
        // above-left before each cell needs them.
        for (std::size_t i = 1; i <= n; ++i) {
            const float diagonal = total[index(i - 1, j - 1)];
            const float down = total[index(i - 1, j)];
            const float right = total[index(i, j - 1)];
            float best = right;
            std::uint8_t move = 2;
            // Diagonal or down is taken only when it is strictly below both other predecessors;
            // otherwise the move is right.
            if (diagonal < down && diagonal < right) {
                best = diagonal;
                move = 0;
            } else if (down < diagonal && down < right) {
                best = down;
                move = 1;
            }
            total[index(i, j)] = cost.at(i - 1, j - 1) + best;
            step[index(i, j)] = move;
        }
    }
    WarpingPath path;
    std::size_t i = n;
    std::size_t j = m;
    // With finite costs every path leaves through cell (0, 0) to the virtual start.
    while (i > 0 && j > 0) {
        path.rows.push_back(i - 1);
        path.columns.push_back(j - 1);
        const std::uint8_t move = step[index(i, j)];
        if (move == 0) {
            --i;
            --j;
        } else if (move == 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(path.rows.begin(), path.rows.end());
    std::reverse(path.columns.begin(), path.columns.end());
    return path;
}

// Each row gets the time of the first column at which the path enters it, and rows never on the
// path stay at 0. For example, column 25 at 0.02 s per column gives 0.5 s.
std::vector<double> rowEntryTimes(const WarpingPath& path, std::size_t rowCount, double secondsPerColumn) {
    std::vector<double> times(rowCount, 0.0);
    std::vector<bool> seen(rowCount, false);
    for (std::size_t k = 0; k < path.rows.size(); ++k) {
        const std::size_t row = path.rows[k];
        if (row < rowCount && !seen[row]) {
            seen[row] = true;
            times[row] = static_cast<double>(path.columns[k]) * secondsPerColumn;
        }
    }
    return times;
}

// Works in three passes: build pieces that decode whole, group them into words, then move opening
// and closing punctuation onto their neighbouring words.
std::vector<WordTokens> splitIntoWords(std::span<const std::int64_t> tokens,
                                       const std::function<std::string(std::span<const std::int64_t>)>& decode) {
    // Pieces that decode to whole UTF-8 text.
    std::vector<WordTokens> pieces;
    std::size_t begin = 0;
    // A piece grows one token at a time until its decoded text no longer holds that byte sequence.
    // The final tokens form a piece no matter what.
    for (std::size_t end = 1; end <= tokens.size(); ++end) {
        const std::string text = decode(tokens.subspan(begin, end - begin));
        if (decodesWhole(text) || end == tokens.size()) {
            pieces.push_back({text, {tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                                     tokens.begin() + static_cast<std::ptrdiff_t>(end)}});
            begin = end;
        }
    }
    std::vector<WordTokens> words;
    for (WordTokens& piece : pieces) {
        // A piece starts a new word when it is the first piece, begins with a space, or is
        // punctuation after trimming; otherwise it is appended to the last word.
        const bool startsWord = words.empty() || piece.text.starts_with(' ') ||
                                isPunctuationText(Platform::Unicode::trimmed(piece.text));
        if (startsWord) {
            words.push_back(std::move(piece));
        } else {
            words.back().text += piece.text;
            words.back().tokens.insert(words.back().tokens.end(), piece.tokens.begin(), piece.tokens.end());
        }
    }
    // Opening punctuation, and a space token standing alone, join the word after it, from the back so
    // that runs of them gather up.
    for (std::size_t k = words.size(); k-- > 1;) {
        WordTokens& previous = words[k - 1];
        const std::string bare = Platform::Unicode::trimmed(previous.text);
        // For example, " (" followed by " hello" becomes " ( hello", and the entry for " (" is
        // emptied.
        if (previous.text.starts_with(' ') && (bare.empty() || consistsOf(bare, openingPunctuation))) {
            WordTokens& following = words[k];
            following.text = previous.text + following.text;
            following.tokens.insert(following.tokens.begin(), previous.tokens.begin(), previous.tokens.end());
            // Emptied entries keep their slots during the backward loop and are removed by the
            // erase_if below.
            previous = {};
        }
    }
    std::erase_if(words, [](const WordTokens& w) { return w.tokens.empty(); });
    // Closing punctuation joins the word before it.
    std::vector<WordTokens> merged;
    for (WordTokens& word : words) {
        // A word ending in a space takes no closing punctuation. For example, " hello" followed by
        // "," becomes " hello,".
        if (!merged.empty() && !merged.back().text.ends_with(' ') && consistsOf(word.text, closingPunctuation)) {
            merged.back().text += word.text;
            merged.back().tokens.insert(merged.back().tokens.end(), word.tokens.begin(), word.tokens.end());
        } else {
            merged.push_back(std::move(word));
        }
    }
    return merged;
}

}  // namespace SpeechRuntime
