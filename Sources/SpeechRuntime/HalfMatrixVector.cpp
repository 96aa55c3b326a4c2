// The matrix-vector product's dispatch: a run-time check of the processor, and rows spread over the
// step threads.
#include "SpeechRuntime/HalfMatrixVector.hpp"

#include "SpeechRuntime/HalfMatrixVectorRows.hpp"
#include "SpeechRuntime/StepThreads.hpp"

#include <array>
#include <stdexcept>

namespace SpeechRuntime::HalfMatrixVector {
namespace {

using Platform::Float16;

// Eight partial sums, as the instruction loop keeps them, so both methods round alike in spirit and
// the compiler can keep them in one vector register.
void portableRows(const Float16* matrix, std::size_t columns, const float* x, const float* bias, float* y,
                  std::size_t begin, std::size_t end) {
    constexpr std::size_t lanes = 8;
    std::array<float, lanes * 64> widened{};
    for (std::size_t r = begin; r < end; ++r) {
        std::array<float, lanes> sums{};
        const Float16* row = matrix + r * columns;
        for (std::size_t c = 0; c < columns; c += widened.size()) {
            const std::size_t count = std::min(widened.size(), columns - c);
            Platform::Half::widen(std::span(row + c, count), std::span(widened.data(), count));
            for (std::size_t i = 0; i < count; ++i) {
                sums[i % lanes] += widened[i] * x[c + i];
            }
        }
        float product = 0;
        for (const float sum : sums) {
            product += sum;
        }
        y[r] = bias != nullptr ? bias[r] + product : product;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
bool processorHasInstructions() {
    return Platform::Half::available(Platform::Half::Widening::instructions) &&
           __builtin_cpu_supports("fma");
}
#else
bool processorHasInstructions() { return false; }
#endif

}  // namespace

bool available(Method method) {
    static const bool hasInstructions = processorHasInstructions();
    return method == Method::portable || hasInstructions;
}

Method fastest() { return available(Method::instructions) ? Method::instructions : Method::portable; }

void multiply(std::span<const Float16> matrix, std::size_t rows, std::size_t columns, std::span<const float> x,
              std::span<const float> bias, std::span<float> y, Method method) {
    if (matrix.size() < rows * columns || x.size() < columns || y.size() < rows ||
        (!bias.empty() && bias.size() < rows)) {
        throw std::invalid_argument("the matrix-vector product got spans shorter than its sizes");
    }
    if (!available(method)) {
        throw std::invalid_argument("this processor lacks the half conversion or fused multiply-add instructions");
    }
    const float* biasValues = bias.empty() ? nullptr : bias.data();
    // A task streams at least 64 KiB of halves: less would cost more in hand-overs than it saves.
    const auto grain = static_cast<std::int64_t>(std::max<std::size_t>(1, (32u << 10) / std::max<std::size_t>(columns, 1)));
    StepThreads::parallelFor(static_cast<std::int64_t>(rows), grain, [&](std::int64_t begin, std::int64_t end) {
        const auto first = static_cast<std::size_t>(begin);
        const auto last = static_cast<std::size_t>(end);
        if (method == Method::instructions) {
#if defined(__x86_64__) && defined(__GNUC__)
            static_assert(sizeof(Float16) == sizeof(std::uint16_t));
            HalfMatrixVectorRows::withInstructions(reinterpret_cast<const std::uint16_t*>(matrix.data()), columns,
                                                   x.data(), biasValues, y.data(), first, last);
#endif
        } else {
            portableRows(matrix.data(), columns, x.data(), biasValues, y.data(), first, last);
        }
    });
}

}  // namespace SpeechRuntime::HalfMatrixVector
