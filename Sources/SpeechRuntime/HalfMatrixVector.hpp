// The product of a matrix of half-precision values with one vector of 32-bit floats, the step that
// dominates greedy decoding: each step multiplies one row of activations by every decoder weight
// once, so its speed is how fast the weights stream from memory. Keeping them as halves halves the
// bytes read; they are widened on the fly and summed in 32-bit floats.
// Internal to the speech runtime.
#pragma once

#include <Platform/Float16.hpp>

#include <cstddef>
#include <span>

namespace SpeechRuntime::HalfMatrixVector {

// The ways the product can be computed. `instructions` widens eight halves per instruction and uses
// fused multiply-adds (x86 F16C and FMA); `portable` runs anywhere. The two differ only in the order
// in which products are summed.
enum class Method { portable, instructions };

// Whether this processor and build can compute by the method; the portable one always can.
bool available(Method method);

// The fastest available method.
Method fastest();

// y[r] = bias[r] + Σ_c matrix[r · columns + c] · x[c] for every row r, with `matrix` row-major
// [rows, columns], `x` of `columns` values, `y` of rows values and `bias` of rows values or empty
// for none. Rows are spread over the step threads (StepThreads). Blocks. Throws std::invalid_argument when a span
// is too short for the sizes or the method is not available.
void multiply(std::span<const Platform::Float16> matrix, std::size_t rows, std::size_t columns,
              std::span<const float> x, std::span<const float> bias, std::span<float> y, Method method = fastest());

}  // namespace SpeechRuntime::HalfMatrixVector
