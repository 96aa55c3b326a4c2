// Half-precision weights: narrowing with exact corrections, products and widened copies.
#include "SpeechRuntime/HalfMatrix.hpp"

#include "SpeechRuntime/HalfMatrixVector.hpp"

#include <ATen/Parallel.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

using Platform::Float16;

// The largest block a many-row product widens at once: 32 MiB of floats holds every matrix of the
// encoder whole, and the token table in a few blocks.
constexpr std::int64_t blockValues = std::int64_t{8} << 20;

// Widening by the block uses the thread's cores: a task widens at least this many values.
constexpr std::int64_t wideningGrain = std::int64_t{1} << 16;

// Rows wider than this are held in panels of panelWidth columns.
constexpr std::int64_t widestRowMajor = 2048;
// Example: rows of 5120 columns are held in 5 panels of 1024, while rows of exactly 2048 stay
// row-major.
constexpr std::int64_t panelWidth = 1024;

// The calling thread's buffer for widened weights, grown to the largest block asked for. The compute
// thread widens every layer of every window into it, so it is allocated (and its pages touched) once.
float* reusedBuffer(std::size_t count) {
    // Each thread has its own buffer, which grows but never shrinks; a growing resize moves it, so
    // a pointer from an earlier call must not outlive a larger request.
    thread_local std::vector<float> buffer;
    if (buffer.size() < count) {
        buffer.resize(count);
    }
    return buffer.data();
}

std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t d : shape) {
        count *= d;
    }
    return count;
}

// The shape, once it is known to hold exactly `count` values.
std::vector<std::int64_t> filledShape(std::vector<std::int64_t> shape, std::size_t count) {
    // The source-based constructor cannot know how many values exist, so the count is checked
    // here, before the copying lambda can read past `values`.
    if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 0; }) ||
        static_cast<std::size_t>(elementCount(shape)) != count) {
        throw std::invalid_argument("a half-precision tensor got values that do not fill its shape");
    }
    return shape;
}

}  // namespace

HalfMatrix::HalfMatrix(std::span<const float> values, std::vector<std::int64_t> shape)
    : HalfMatrix(filledShape(std::move(shape), values.size()), [values](std::size_t first, std::span<float> out) {
          // `first + out.size()` stays within `values`, because the shape was just checked to hold
          // exactly values.size() elements.
          std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
      }) {}

HalfMatrix::HalfMatrix(std::vector<std::int64_t> shape, const Source& source) : shape_(std::move(shape)) {
    if (shape_.empty() || std::any_of(shape_.begin(), shape_.end(), [](std::int64_t d) { return d < 0; })) {
        throw std::invalid_argument("a half-precision tensor got values that do not fill its shape");
    }
    const auto count = static_cast<std::size_t>(elementCount(shape_));
    // Corrections store their flat index as a 32-bit value, so every index must fit in one.
    if (count >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("a half-precision tensor holds 2^32 values or more");
    }
    rows_ = shape_[0];
    // Example: shape [384, 80, 3] gives 384 rows of 240 columns.
    columns_ = rows_ == 0 ? 0 : static_cast<std::int64_t>(count) / rows_;
    panelColumns_ = columns_ > widestRowMajor ? panelWidth : 0;
    values_.resize(count);
    constexpr float largestHalf = 65504.0f;
    // Pieces of at most 65536 values start at multiples of 65536, so only one piece is ever held
    // in floats, in the three buffers below.
    const std::size_t pieceSize = std::min<std::size_t>(count, std::size_t{1} << 16);
    std::vector<float> values(pieceSize);
    std::vector<Float16> halves(pieceSize);
    std::vector<float> back(pieceSize);
    for (std::size_t start = 0; start < count; start += pieceSize) {
        const std::size_t n = std::min(pieceSize, count - start);
        source(start, std::span(values).first(n));
        Platform::Half::narrow(std::span(values).first(n), std::span(halves).first(n));
        Platform::Half::widen(std::span<const Float16>(halves).first(n), std::span(back).first(n));
        for (std::size_t i = 0; i < n; ++i) {
            const float value = values[i];
            float kept = back[i];
            // Values that survive the round trip need no correction, and NaN or infinite values
            // are stored as they narrow, with no correction.
            if (kept == value || !std::isfinite(value)) {
                continue;
            }
            // Example: 70000 narrows to infinity, so 65504 is stored instead and the correction is
            // 4496.
            if (std::isinf(kept)) {
                // A finite sum beyond the halves' range: the largest half plus the rest.
                kept = std::copysign(largestHalf, value);
                halves[i] = Platform::Half::fromFloat(kept);
            }
            // Exact: the kept half lies within one half-precision step of the value.
            corrections_.push_back({static_cast<std::uint32_t>(start + i), value - kept});
        }
        // Placing happens after the loop, so the halves replaced for overflow are the ones stored.
        place(start, std::span<const Float16>(halves).first(n));
    }
    if (!corrections_.empty()) {
        // Without corrections this stays empty, and both widenRows() and the products check
        // corrections_ before indexing it.
        correctionStarts_ = HalfMatrixVector::correctionStarts(corrections_, static_cast<std::size_t>(rows_),
                                                               static_cast<std::size_t>(columns_));
    }
}

void HalfMatrix::place(std::size_t first, std::span<const Float16> halves) {
    if (panelColumns_ == 0) {
        std::copy(halves.begin(), halves.end(), values_.begin() + static_cast<std::ptrdiff_t>(first));
        return;
    }
    // Panel after panel, each holding its columns of every row.
    const auto columns = static_cast<std::size_t>(columns_);
    const auto panel = static_cast<std::size_t>(panelColumns_);
    const auto rows = static_cast<std::size_t>(rows_);
    // A run ends at the end of the current row's slice of its panel, or at the end of the piece.
    for (std::size_t i = 0; i < halves.size();) {
        const std::size_t row = (first + i) / columns;
        const std::size_t column = (first + i) % columns;
        const std::size_t panelStart = column / panel * panel;
        const std::size_t width = std::min(panel, columns - panelStart);
        const std::size_t run = std::min(panelStart + width - column, halves.size() - i);
        std::copy_n(halves.begin() + static_cast<std::ptrdiff_t>(i), run,
                    values_.begin() + static_cast<std::ptrdiff_t>(panelStart * rows + row * width + column - panelStart));
        i += run;
    }
}

// Counts the element storage only, not the vectors' spare capacity or the shape.
std::size_t HalfMatrix::bytes() const {
    return values_.size() * sizeof(Float16) + corrections_.size() * sizeof(HalfMatrixVector::Correction) +
           correctionStarts_.size() * sizeof(std::uint32_t);
}

void HalfMatrix::widenRows(std::int64_t begin, std::int64_t count, float* target) const {
    // `first` is the row-major index of the first widened value, so a correction's target offset
    // is its index − first, even when the storage is panelled.
    const auto first = static_cast<std::size_t>(begin * columns_);
    const auto total = static_cast<std::int64_t>(count * columns_);
    const std::span<const Float16> values(values_);
    if (panelColumns_ == 0) {
        // In row-major storage the rows are contiguous, so the span is split into tasks of at
        // least 65536 values.
        at::parallel_for(0, total, wideningGrain, [&](std::int64_t from, std::int64_t to) {
            const auto offset = static_cast<std::size_t>(from);
            const auto length = static_cast<std::size_t>(to - from);
            Platform::Half::widen(values.subspan(first + offset, length), std::span(target + offset, length));
        });
    } else {
        // Row by row, each row gathered from every panel.
        const auto widenPanelled = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t panel = 0; panel < columns_; panel += panelColumns_) {
                const std::int64_t width = std::min(panelColumns_, columns_ - panel);
                for (std::int64_t r = from; r < to; ++r) {
                    // The start of row begin + r inside this panel.
                    const auto start = static_cast<std::size_t>(panel * rows_ + (begin + r) * width);
                    Platform::Half::widen(values.subspan(start, static_cast<std::size_t>(width)),
                                          std::span(target + r * columns_ + panel, static_cast<std::size_t>(width)));
                }
            }
        };
        // The grain in rows keeps about 65536 values per task. Example: 4096 columns give 16 rows
        // per task.
        at::parallel_for(0, count, std::max<std::int64_t>(1, wideningGrain / columns_), widenPanelled);
    }
    if (!corrections_.empty()) {
        const auto from = static_cast<std::size_t>(begin);
        // correctionStarts_[begin] to correctionStarts_[begin + count] are exactly the corrections
        // of the widened rows, added serially after the parallel widening ends.
        for (auto k = correctionStarts_[from]; k < correctionStarts_[from + static_cast<std::size_t>(count)]; ++k) {
            target[corrections_[k].index - first] += corrections_[k].difference;
        }
    }
}

torch::Tensor HalfMatrix::multiply(const torch::Tensor& x, const torch::Tensor& bias) const {
    if (x.dim() == 0 || x.size(-1) != columns_ || x.scalar_type() != torch::kFloat) {
        throw std::invalid_argument("a half-precision product got an input of the wrong width or type");
    }
    std::vector<std::int64_t> sizes = x.sizes().vec();
    sizes.back() = rows_;
    // One row in total, whatever the leading dimensions, takes the matrix-vector path. It reads
    // raw pointers, hence the contiguous copies.
    if (x.numel() == columns_) {
        const torch::Tensor row = x.contiguous();
        const torch::Tensor b = bias.defined() ? bias.contiguous() : bias;
        torch::Tensor y = torch::empty(sizes);
        const auto rows = static_cast<std::size_t>(rows_);
        const HalfMatrixVector::Product p =
            product(std::span(row.data_ptr<float>(), static_cast<std::size_t>(columns_)),
                    b.defined() ? std::span<const float>(b.data_ptr<float>(), rows) : std::span<const float>{},
                    std::span(y.data_ptr<float>(), rows));
        HalfMatrixVector::multiply(std::span(&p, 1));
        return y;
    }
    // Rows per block keep a block within 8 Mi floats. Example: 1024 columns give 8192 rows per
    // block.
    const std::int64_t blockRows = std::max<std::int64_t>(1, blockValues / std::max<std::int64_t>(columns_, 1));
    if (rows_ <= blockRows) {
        // A matrix that fits in one block is widened whole into the thread buffer and multiplied
        // once.
        return torch::linear(x, widened().view({rows_, columns_}), bias);
    }
    torch::Tensor y = torch::empty(sizes);
    for (std::int64_t begin = 0; begin < rows_; begin += blockRows) {
        const std::int64_t count = std::min(blockRows, rows_ - begin);
        float* block = reusedBuffer(static_cast<std::size_t>(count * columns_));
        widenRows(begin, count, block);
        // from_blob does not own the buffer; the weight is used only until the copy into y, before
        // the next block overwrites the buffer.
        const torch::Tensor weight = torch::from_blob(block, {count, columns_});
        // Each block fills output columns begin through begin + count − 1, with the matching slice
        // of the bias.
        y.narrow(-1, begin, count).copy_(torch::linear(x, weight, bias.defined() ? bias.narrow(0, begin, count) : bias));
    }
    return y;
}

HalfMatrixVector::Product HalfMatrix::product(std::span<const float> x, std::span<const float> bias,
                                              std::span<float> y, HalfMatrixVector::Finish finish) const {
    // The spans point into this matrix's storage, so the product is valid only while this
    // HalfMatrix lives unchanged.
    return {values_, static_cast<std::size_t>(rows_), static_cast<std::size_t>(columns_), x, bias,
            corrections_, y, finish, static_cast<std::size_t>(panelColumns_), correctionStarts_};
}

torch::Tensor HalfMatrix::widened() const {
    float* buffer = reusedBuffer(values_.size());
    widenRows(0, rows_, buffer);
    // The view uses shape_ rather than rows × columns, so a convolution weight keeps its three
    // dimensions.
    return torch::from_blob(buffer, shape_);
}

torch::Tensor HalfMatrix::rowRange(std::int64_t begin, std::int64_t count) const {
    // A count of 0 is allowed and gives an empty [0, columns] tensor.
    if (begin < 0 || count < 0 || begin + count > rows_) {
        throw std::out_of_range("rows beyond a half-precision tensor");
    }
    torch::Tensor rows = torch::empty({count, columns_});
    widenRows(begin, count, rows.data_ptr<float>());
    return rows;
}

torch::Tensor HalfMatrix::selectRows(std::span<const std::int64_t> ids) const {
    torch::Tensor rows = torch::empty({static_cast<std::int64_t>(ids.size()), columns_});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0 || ids[i] >= rows_) {
            throw std::out_of_range("a row id beyond a half-precision tensor");
        }
        // Rows are widened one at a time with their corrections; repeated ids are allowed and each
        // gets its own copy.
        widenRows(ids[i], 1, rows.data_ptr<float>() + static_cast<std::int64_t>(i) * columns_);
    }
    return rows;
}

}  // namespace SpeechRuntime
