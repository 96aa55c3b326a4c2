// The half-precision matrix-vector product against a double-precision reference, by every method
// this processor has, over sizes and offsets that leave the vector loop's groups partly filled and
// its loads unaligned.
#include "SpeechRuntime/HalfMatrixVector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace SpeechRuntime;
using Platform::Float16;

namespace {

// Holds one random problem; the matrix and the vector each begin after `offset` leading elements,
// so the spans given to multiply start at unaligned addresses while the padding is still valid
// memory.
struct Product {
    std::vector<Float16> storage;  // the matrix starts `offset` halves in
    std::vector<float> x;          // the vector starts `offset` floats in
    std::vector<float> bias;
};

Product randomProduct(std::size_t rows, std::size_t columns, std::size_t offset, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    Product p;
    p.storage.resize(offset + rows * columns);
    for (Float16& h : p.storage) {
        h = Platform::Half::fromFloat(normal(random) * 0.05f);
    }
    p.x.resize(offset + columns);
    for (float& v : p.x) {
        v = normal(random);
    }
    p.bias.resize(rows);
    for (float& v : p.bias) {
        v = normal(random);
    }
    return p;
}

// The portable method is always listed; the instruction method is added only when `available`
// reports it, so each test covers every method this processor can run.
std::vector<HalfMatrixVector::Method> availableMethods() {
    std::vector<HalfMatrixVector::Method> methods{HalfMatrixVector::Method::portable};
    if (HalfMatrixVector::available(HalfMatrixVector::Method::instructions)) {
        methods.push_back(HalfMatrixVector::Method::instructions);
    }
    return methods;
}

}  // namespace

TEST(HalfMatrixVector, MatchesADoublePrecisionReference) {
    struct Case {
        std::size_t rows;
        std::size_t columns;
        std::size_t offset;
        bool withBias;
    };
    // The widths sit on both sides of powers of two (7, 8, 9, 31, 33, 64) and the offsets run from
    // 0 to 7. The 1283- and 5121-column cases exercise long rows.
    const Case cases[] = {
        {1, 1, 0, false},     {3, 7, 1, true},      {5, 8, 0, true},     {2, 9, 3, false},
        {17, 31, 1, true},    {4, 33, 5, true},     {9, 64, 7, false},   {1, 1283, 1, true},
        {1001, 1283, 3, true},  // enough rows to be spread over several threads
        {33, 5121, 2, false},
    };
    for (const HalfMatrixVector::Method method : availableMethods()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method == HalfMatrixVector::Method::portable ? "portable" : "instructions") +
                         " " + std::to_string(c.rows) + "x" + std::to_string(c.columns) + " +" +
                         std::to_string(c.offset));
            // The seed differs from case to case: for example, 3x7 gives 3*7+7 = 28 and 5x8 gives
            // 43.
            const Product p = randomProduct(c.rows, c.columns, c.offset, static_cast<std::uint32_t>(c.rows * 7 + c.columns));
            const std::span<const Float16> matrix = std::span(p.storage).subspan(c.offset);
            const std::span<const float> x = std::span(p.x).subspan(c.offset);
            // `y` has one element more than the rows, and every element is set to the sentinel -7.
            // Only the first `rows` elements are passed, so the check after the loop catches any
            // write past the output span.
            std::vector<float> y(c.rows + 1, -7.0f);
            // An empty bias span stands for "no bias"; the reference then starts each row at 0.
            HalfMatrixVector::multiply(matrix, c.rows, c.columns, x,
                                       c.withBias ? std::span<const float>(p.bias) : std::span<const float>{},
                                       std::span(y).first(c.rows), method);
            for (std::size_t r = 0; r < c.rows; ++r) {
                // The reference is computed in double from each half widened to float, so it
                // measures only the rounding of the product's own sums, not the half storage.
                double expected = c.withBias ? p.bias[r] : 0.0;
                // The tolerance scales with the sum of the absolute terms, not with the result.
                // Cancellation can make `expected` tiny while the float sum still carries error
                // from large terms. The 1e-30 keeps the bound above zero when every term is 0.
                double magnitude = std::fabs(expected);
                for (std::size_t k = 0; k < c.columns; ++k) {
                    const double term = static_cast<double>(Platform::Half::toFloat(matrix[r * c.columns + k])) * x[k];
                    expected += term;
                    magnitude += std::fabs(term);
                }
                // Rounding in 32-bit sums stays far below the weight of any single term.
                ASSERT_NEAR(y[r], expected, 1e-5 * magnitude + 1e-30) << "row " << r;
            }
            // Fails if the sentinel just past the output was overwritten.
            EXPECT_EQ(y[c.rows], -7.0f) << "wrote past the rows";
        }
    }
}

// One loop over three products of different widths, as a greedy step batches them: each finished as
// asked, with a correction added to one value, and none writing into another's rows.
TEST(HalfMatrixVector, ABatchFinishesEachProductAsAsked) {
    // One product of the batch: its size and how its result is written into the output.
    struct Part {
        std::size_t rows, columns;
        HalfMatrixVector::Finish finish;
    };
    // The three widths (96, 1283, 40) and the three finishes differ, so each product's finish and
    // bounds can be told apart within one call.
    const Part parts[] = {{700, 96, HalfMatrixVector::Finish::store},
                          {333, 1283, HalfMatrixVector::Finish::gelu},
                          {1200, 40, HalfMatrixVector::Finish::accumulate}};
    for (const HalfMatrixVector::Method method : availableMethods()) {
        std::vector<Product> inputs;
        std::vector<std::vector<float>> outputs;
        std::vector<HalfMatrixVector::Product> batch;
        // Each index is row-major into the first, 700x96 matrix. Index 5 is row 0, column 5. Index
        // 96*699+95 is row 699, column 95, which is the matrix's last element. Each difference is
        // added to the half value at its index.
        const std::vector<HalfMatrixVector::Correction> corrections{{5, 0.25f}, {96 * 699 + 95, -3.0f}};
        // These are per-row starts into `corrections`; the refusal test below shows that a product
        // with `rows` rows needs rows+1 starts. They are passed only with product 0, the product
        // the corrections belong to.
        const std::vector<std::uint32_t> starts = HalfMatrixVector::correctionStarts(corrections, 700, 96);
        for (const Part& part : parts) {
            inputs.push_back(randomProduct(part.rows, part.columns, 0, static_cast<std::uint32_t>(part.rows)));
            // Every output starts at 0.5. Under `accumulate` the row sum is added onto it, giving
            // 0.5 + sum, while `store` and `gelu` replace it.
            outputs.emplace_back(part.rows, 0.5f);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // The matrix, sizes, x, bias, corrections (product 0 only), output and finish, then 0
            // in the slot where the panels test passes its panel width, then the correction
            // starts.
            batch.push_back({inputs[i].storage, parts[i].rows, parts[i].columns, inputs[i].x, inputs[i].bias,
                             i == 0 ? std::span<const HalfMatrixVector::Correction>(corrections)
                                    : std::span<const HalfMatrixVector::Correction>{},
                             outputs[i], parts[i].finish, 0,
                             i == 0 ? std::span<const std::uint32_t>(starts) : std::span<const std::uint32_t>{}});
        }
        // One call for all three products, so a product that writes out of bounds corrupts a
        // neighbour's rows and fails the checks below.
        HalfMatrixVector::multiply(batch, method);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t r = 0; r < parts[i].rows; ++r) {
                // Every part passes its bias, so every reference starts from the bias.
                double sum = inputs[i].bias[r];
                double magnitude = std::fabs(sum);
                for (std::size_t k = 0; k < parts[i].columns; ++k) {
                    double value = Platform::Half::toFloat(inputs[i].storage[r * parts[i].columns + k]);
                    // The reference applies a correction by adding its difference to the value at
                    // the matching row-major index; only product 0's matrix has any.
                    for (const HalfMatrixVector::Correction& c : i == 0 ? corrections : std::vector<HalfMatrixVector::Correction>{}) {
                        value += c.index == r * parts[i].columns + k ? c.difference : 0.0;
                    }
                    sum += value * inputs[i].x[k];
                    magnitude += std::fabs(value * inputs[i].x[k]);
                }
                double expected = sum;
                // GELU in its exact erf form: 0.5 * s * (1 + erf(s / sqrt 2)). For example, s = 0
                // gives 0, and a large positive s gives about s.
                if (parts[i].finish == HalfMatrixVector::Finish::gelu) {
                    expected = 0.5 * sum * (1 + std::erf(sum / std::sqrt(2.0)));
                } else if (parts[i].finish == HalfMatrixVector::Finish::accumulate) {
                    expected = 0.5 + sum;
                }
                // The +1 widens the bound for rows whose terms are all small, where the finish
                // alone can shift the float result.
                ASSERT_NEAR(outputs[i][r], expected, 1e-5 * (magnitude + 1)) << "product " << i << " row " << r;
            }
        }
    }
}

// Twelve halves are exactly a 3x4 matrix; each call below shortens one span or enlarges one size.
TEST(HalfMatrixVector, SpansShorterThanTheSizesAreRefused) {
    const std::vector<Float16> matrix(12);
    const std::vector<float> x(4), bias(3);
    std::vector<float> y(3);
    // Exact fits are accepted.
    EXPECT_NO_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, bias, y));
    // 4x4 needs 16 halves and 4 outputs.
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 4, 4, x, {}, std::span(y)), std::invalid_argument);
    // Five columns need 15 halves and an x of 5.
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 5, x, {}, y), std::invalid_argument);
    // A bias shorter than the rows is refused; only an empty bias means "none".
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, std::span(bias).first(2), y), std::invalid_argument);
    // An output shorter than the rows is refused.
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, {}, std::span(y).first(2)), std::invalid_argument);
    // Index 12 is one past the last of 12 values. The starts 0, 0, 0, 1 leave rows 0 and 1 with no
    // corrections and give row 2 the range [0, 1), so the starts are consistent and only the index
    // is out of range.
    const std::vector<HalfMatrixVector::Correction> beyond{{12, 1.0f}};
    const std::vector<std::uint32_t> beyondStarts{0, 0, 0, 1};
    const HalfMatrixVector::Product corrected{matrix, 3, 4, x, {}, beyond, y, HalfMatrixVector::Finish::store, 0,
                                              beyondStarts};
    EXPECT_THROW(HalfMatrixVector::multiply(std::span(&corrected, 1)), std::invalid_argument);
    // Each row's first correction must be given, and the end.
    const std::vector<HalfMatrixVector::Correction> inside{{11, 1.0f}};
    // Three starts for three rows leave out the end entry, so even an in-range index is refused.
    const std::vector<std::uint32_t> startsWithoutEnd{0, 0, 0};
    const HalfMatrixVector::Product unstarted{matrix, 3, 4, x, {}, inside, y, HalfMatrixVector::Finish::store, 0,
                                              startsWithoutEnd};
    EXPECT_THROW(HalfMatrixVector::multiply(std::span(&unstarted, 1)), std::invalid_argument);
}

// A matrix held in column panels gives the product of the same matrix held row-major, its corrections
// still found by their row-major index, also where the last panel is narrower than the others.
TEST(HalfMatrixVector, PanelsGiveTheRowMajorProduct) {
    constexpr std::size_t rows = 300;
    constexpr std::size_t columns = 200;
    // 200 columns give panels of 64, 64, 64 and 8.
    constexpr std::size_t panelColumns = 64;  // three full panels and one of 8
    const Product p = randomProduct(rows, columns, 0, 11);
    std::vector<Float16> panels;
    // Each panel holds all rows of its columns, row after row, so a panel of width w takes rows*w
    // halves. The 8-wide panel comes last.
    for (std::size_t first = 0; first < columns; first += panelColumns) {
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = first; c < std::min(columns, first + panelColumns); ++c) {
                panels.push_back(p.storage[r * columns + c]);
            }
        }
    }
    // Corrections are given by row-major index. Index 3 is row 0, column 3, in the first panel.
    // Index 7*200+197 is row 7, column 197, which is column 5 of the narrow last panel.
    const std::vector<HalfMatrixVector::Correction> corrections{{3, 0.5f}, {columns * 7 + 197, -2.0f}};
    const std::vector<std::uint32_t> starts = HalfMatrixVector::correctionStarts(corrections, rows, columns);
    for (const HalfMatrixVector::Method method : availableMethods()) {
        // `y` starts at 1, so `accumulate` should give 1 + bias + sum.
        std::vector<float> y(rows, 1.0f);
        const HalfMatrixVector::Product product{panels, rows, columns, p.x, p.bias, corrections, y,
                                                HalfMatrixVector::Finish::accumulate, panelColumns, starts};
        HalfMatrixVector::multiply(std::span(&product, 1), method);
        for (std::size_t r = 0; r < rows; ++r) {
            double expected = 1.0 + p.bias[r];
            double magnitude = std::fabs(expected);
            for (std::size_t c = 0; c < columns; ++c) {
                double value = Platform::Half::toFloat(p.storage[r * columns + c]);
                for (const HalfMatrixVector::Correction& k : corrections) {
                    value += k.index == r * columns + c ? k.difference : 0.0;
                }
                expected += value * p.x[c];
                magnitude += std::fabs(value * p.x[c]);
            }
            // No absolute term is needed here: with a bias in every row, `magnitude` is never 0.
            ASSERT_NEAR(y[r], expected, 1e-5 * magnitude) << "row " << r;
        }
    }
}
