// The product of a matrix of half-precision values with one vector of 32-bit floats, the step that
// dominates greedy decoding: each step multiplies one row of activations by every decoder weight
// once, so its speed is how fast the weights stream from memory. Keeping them as halves halves the
// bytes read; they are widened on the fly and summed in 32-bit floats.
// Internal to the speech runtime.
#pragma once

#include <Platform/Float16.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace SpeechRuntime::HalfMatrixVector {

// The ways the product can be computed. `instructions` widens eight halves per instruction and uses
// fused multiply-adds (x86 F16C and FMA); `portable` runs anywhere. The two differ only in the order
// in which products are summed.
enum class Method { portable, instructions };

// Whether this processor and build can compute by the method; the portable one always can.
bool available(Method method);

// The fastest available method.
Method fastest();

// A matrix value that is not a half: the half stored at its flat index plus this difference.
struct Correction {
    std::uint32_t index;
    float difference;
};

// What becomes of a row's sum s = Σ_c matrix[r · columns + c] · x[c] (+ its corrections) + bias[r].
enum class Finish {
    store,       // y[r] = s
    gelu,        // y[r] = s · Φ(s), the Gaussian error linear unit
    accumulate,  // y[r] = y[r] + s, as a residual connection adds a block's output
};

// One product of a batch, with `matrix` [rows, columns], `x` of `columns` values, `y` and `bias` (or
// empty for none) of `rows` values, `corrections` ascending by their row-major index
// (row · columns + column), and `correctionStarts` where each row's corrections begin among them, as
// correctionStarts() gives it (empty when there are no corrections).
//
// With `panelColumns` 0 the matrix is row-major. Otherwise it is held in panels of that many columns
// (the last one of what is left): the first panel holds columns 0 ... panelColumns − 1 of every row,
// row after row, then the next panel the following ones. A wide row then reads only a panel's part
// of `x` at a time, which stays in the processor's first-level cache while the weights stream past it.
struct Product {
    std::span<const Platform::Float16> matrix;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::span<const float> x;
    std::span<const float> bias;
    std::span<const Correction> corrections;
    std::span<float> y;
    Finish finish = Finish::store;
    std::size_t panelColumns = 0;
    std::span<const std::uint32_t> correctionStarts;
};

// For corrections ascending by row-major index in a matrix of `rows` rows and `columns` columns: the
// index of each row's first correction, and one more entry, the number of corrections. A product thus
// finds a row's corrections without searching for them among the whole matrix's.
std::vector<std::uint32_t> correctionStarts(std::span<const Correction> corrections, std::size_t rows,
                                            std::size_t columns);

// Computes every product of the batch in one loop over all their rows on the step threads
// (StepThreads), so products that share an input cost one hand-over between threads. A product's
// `y` must not overlap another's `x` or `y`. Blocks. Throws std::invalid_argument when a span is too
// short for the sizes or the method is not available.
void multiply(std::span<const Product> products, Method method = fastest());

// y[r] = bias[r] + Σ_c matrix[r · columns + c] · x[c] for every row r, as one product of the above
// with no corrections.
void multiply(std::span<const Platform::Float16> matrix, std::size_t rows, std::size_t columns,
              std::span<const float> x, std::span<const float> bias, std::span<float> y, Method method = fastest());

}  // namespace SpeechRuntime::HalfMatrixVector
