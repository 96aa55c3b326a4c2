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
            const Product p = randomProduct(c.rows, c.columns, c.offset, static_cast<std::uint32_t>(c.rows * 7 + c.columns));
            const std::span<const Float16> matrix = std::span(p.storage).subspan(c.offset);
            const std::span<const float> x = std::span(p.x).subspan(c.offset);
            std::vector<float> y(c.rows + 1, -7.0f);
            HalfMatrixVector::multiply(matrix, c.rows, c.columns, x,
                                       c.withBias ? std::span<const float>(p.bias) : std::span<const float>{},
                                       std::span(y).first(c.rows), method);
            for (std::size_t r = 0; r < c.rows; ++r) {
                double expected = c.withBias ? p.bias[r] : 0.0;
                double magnitude = std::fabs(expected);
                for (std::size_t k = 0; k < c.columns; ++k) {
                    const double term = static_cast<double>(Platform::Half::toFloat(matrix[r * c.columns + k])) * x[k];
                    expected += term;
                    magnitude += std::fabs(term);
                }
                // Rounding in 32-bit sums stays far below the weight of any single term.
                ASSERT_NEAR(y[r], expected, 1e-5 * magnitude + 1e-30) << "row " << r;
            }
            EXPECT_EQ(y[c.rows], -7.0f) << "wrote past the rows";
        }
    }
}

TEST(HalfMatrixVector, SpansShorterThanTheSizesAreRefused) {
    const std::vector<Float16> matrix(12);
    const std::vector<float> x(4), bias(3);
    std::vector<float> y(3);
    EXPECT_NO_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, bias, y));
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 4, 4, x, {}, std::span(y)), std::invalid_argument);
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 5, x, {}, y), std::invalid_argument);
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, std::span(bias).first(2), y), std::invalid_argument);
    EXPECT_THROW(HalfMatrixVector::multiply(matrix, 3, 4, x, {}, std::span(y).first(2)), std::invalid_argument);
}
