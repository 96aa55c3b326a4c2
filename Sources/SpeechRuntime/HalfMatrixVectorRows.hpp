// The per-method loops of HalfMatrixVector over a range of rows. The instruction loop lives in a file
// of its own, the only one compiled for processors with F16C and FMA, and is called only after a run-time
// check; this header therefore holds plain declarations and nothing that would be compiled inline.
// Internal to the speech runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SpeechRuntime::HalfMatrixVectorRows {

// sums[r − begin] = Σ_c matrix[r · columns + c] · x[c] for rows begin ... end − 1; `matrix` holds
// half-precision bit patterns.
void withInstructions(const std::uint16_t* matrix, std::size_t columns, const float* x, float* sums,
                      std::size_t begin, std::size_t end);

}  // namespace SpeechRuntime::HalfMatrixVectorRows
