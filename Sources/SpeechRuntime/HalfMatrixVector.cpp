// The matrix-vector product's dispatch: a run-time check of the processor, and rows spread over the
// step threads.
#include "SpeechRuntime/HalfMatrixVector.hpp"

#include "SpeechRuntime/HalfMatrixVectorRows.hpp"
#include "SpeechRuntime/StepThreads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace SpeechRuntime::HalfMatrixVector {
namespace {

using Platform::Float16;

// Eight partial sums, as the instruction loop keeps them, so both methods round alike in spirit and
// the compiler can keep them in one vector register.
void portableRows(const Float16* matrix, std::size_t columns, const float* x, float* sums, std::size_t begin,
                  std::size_t end) {
    constexpr std::size_t lanes = 8;
    std::array<float, lanes * 64> widened{};
    for (std::size_t r = begin; r < end; ++r) {
        std::array<float, lanes> partial{};
        const Float16* row = matrix + r * columns;
        for (std::size_t c = 0; c < columns; c += widened.size()) {
            const std::size_t count = std::min(widened.size(), columns - c);
            Platform::Half::widen(std::span(row + c, count), std::span(widened.data(), count));
            for (std::size_t i = 0; i < count; ++i) {
                partial[i % lanes] += widened[i] * x[c + i];
            }
        }
        float sum = 0;
        for (const float p : partial) {
            sum += p;
        }
        sums[r - begin] = sum;
    }
}

float gelu(float value) { return 0.5f * value * (1.0f + std::erf(value / std::numbers::sqrt2_v<float>)); }

// Sums of rows begin ... end − 1 of a row-major matrix of `columns` columns.
void rowSums(const Float16* matrix, std::size_t columns, const float* x, float* sums, std::size_t begin,
             std::size_t end, Method method) {
    if (method == Method::instructions) {
#if defined(__x86_64__) && defined(__GNUC__)
        static_assert(sizeof(Float16) == sizeof(std::uint16_t));
        HalfMatrixVectorRows::withInstructions(reinterpret_cast<const std::uint16_t*>(matrix), columns, x, sums,
                                               begin, end);
#endif
    } else {
        portableRows(matrix, columns, x, sums, begin, end);
    }
}

// The columns of a row that lie together in memory: a panel's, or the whole row's.
std::size_t contiguousColumns(const Product& p) {
    return p.panelColumns == 0 ? p.columns : std::min(p.columns, p.panelColumns);
}

// Rows begin ... end − 1 of one product, summed into a buffer of the thread and then finished, so an
// accumulating product reads each y[r] before it writes it.
void productRows(const Product& p, std::size_t begin, std::size_t end, Method method) {
    if (!p.corrections.empty()) {
        // Asked for now, so they arrive while the rows stream.
        const auto* first = reinterpret_cast<const char*>(p.corrections.data() + p.correctionStarts[begin]);
        const auto* last = reinterpret_cast<const char*>(p.corrections.data() + p.correctionStarts[end]);
        for (const char* line = first; line < last; line += 64) {
            __builtin_prefetch(line);
        }
    }
    thread_local std::vector<float> sums;
    thread_local std::vector<float> panelSums;
    sums.resize(std::max(sums.size(), end - begin));
    const std::size_t panelColumns = contiguousColumns(p);
    if (panelColumns == p.columns) {
        rowSums(p.matrix.data(), p.columns, p.x.data(), sums.data(), begin, end, method);
    } else {
        panelSums.resize(std::max(panelSums.size(), end - begin));
        std::fill_n(sums.begin(), end - begin, 0.0f);
        for (std::size_t first = 0; first < p.columns; first += panelColumns) {
            const std::size_t width = std::min(panelColumns, p.columns - first);
            rowSums(p.matrix.data() + first * p.rows, width, p.x.data() + first, panelSums.data(), begin, end, method);
            for (std::size_t i = 0; i < end - begin; ++i) {
                sums[i] += panelSums[i];
            }
        }
    }
    if (!p.corrections.empty()) {
        for (std::size_t r = begin; r < end; ++r) {
            float sum = sums[r - begin];
            for (std::uint32_t k = p.correctionStarts[r]; k < p.correctionStarts[r + 1]; ++k) {
                const Correction& c = p.corrections[k];
                sum += c.difference * p.x[c.index - r * p.columns];
            }
            sums[r - begin] = sum;
        }
    }
    for (std::size_t r = begin; r < end; ++r) {
        const float s = p.bias.empty() ? sums[r - begin] : p.bias[r] + sums[r - begin];
        switch (p.finish) {
        case Finish::store:
            p.y[r] = s;
            break;
        case Finish::gelu:
            p.y[r] = gelu(s);
            break;
        case Finish::accumulate:
            p.y[r] += s;
            break;
        }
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

void multiply(std::span<const Product> products, Method method) {
    std::size_t totalRows = 0;
    std::size_t widest = 1;
    for (const Product& p : products) {
        if (p.matrix.size() < p.rows * p.columns || p.x.size() < p.columns || p.y.size() < p.rows ||
            (!p.bias.empty() && p.bias.size() < p.rows) ||
            (!p.corrections.empty() &&
             (p.corrections.back().index >= p.rows * p.columns || p.correctionStarts.size() != p.rows + 1 ||
              p.correctionStarts.back() != p.corrections.size()))) {
            throw std::invalid_argument("the matrix-vector product got spans shorter than its sizes");
        }
        totalRows += p.rows;
        widest = std::max(widest, contiguousColumns(p));
    }
    if (!available(method)) {
        throw std::invalid_argument("this processor lacks the half conversion or fused multiply-add instructions");
    }
    // A task streams at least 64 KiB of halves from each panel of a row: less would cost more in
    // hand-overs than it saves, and shorter runs through the panels would keep the prefetcher starting
    // over.
    const auto grain = static_cast<std::int64_t>(std::max<std::size_t>(1, (32u << 10) / widest));
    StepThreads::parallelFor(static_cast<std::int64_t>(totalRows), grain, [&](std::int64_t begin, std::int64_t end) {
        // The range of the batch's rows, cut where one product ends and the next begins.
        auto first = static_cast<std::size_t>(begin);
        const auto last = static_cast<std::size_t>(end);
        std::size_t productStart = 0;
        for (const Product& p : products) {
            const std::size_t productEnd = productStart + p.rows;
            if (first < productEnd && first < last) {
                const std::size_t through = std::min(last, productEnd);
                productRows(p, first - productStart, through - productStart, method);
                first = through;
            }
            productStart = productEnd;
        }
    });
}

std::vector<std::uint32_t> correctionStarts(std::span<const Correction> corrections, std::size_t rows,
                                            std::size_t columns) {
    std::vector<std::uint32_t> starts(rows + 1);
    std::size_t k = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        while (k < corrections.size() && corrections[k].index < r * columns) {
            ++k;
        }
        starts[r] = static_cast<std::uint32_t>(k);
    }
    starts[rows] = static_cast<std::uint32_t>(corrections.size());
    return starts;
}

void multiply(std::span<const Float16> matrix, std::size_t rows, std::size_t columns, std::span<const float> x,
              std::span<const float> bias, std::span<float> y, Method method) {
    const Product product{matrix, rows, columns, x, bias, {}, y, Finish::store, 0, {}};
    multiply(std::span(&product, 1), method);
}

}  // namespace SpeechRuntime::HalfMatrixVector
