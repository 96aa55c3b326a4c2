// A weight tensor of the runtime held in half precision, the precision the runtime folder stores
// weights in, so an opened model takes half the memory of 32-bit floats and a greedy step reads
// half the bytes. Products with one row of activations widen the halves on the fly (see
// HalfMatrixVector); products with many rows widen the weights block by block into a buffer that
// the thread reuses and hand them to the BLAS product.
//
// Rows wider than 2048 values are held in panels of 1024 columns (see HalfMatrixVector::Product), so
// a single-row product keeps its slice of the input in the first-level cache.
//
// A value the folder gives as the sum of an inlier and an outlier constant need not be a half
// itself; the half nearest to it is kept, and its exact difference from the value as a correction
// beside it, so every product and every widened copy uses exactly the folder's values.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <Platform/Float16.hpp>
#include <Platform/PageAllocator.hpp>
#include <SpeechRuntime/HalfMatrixVector.hpp>

#include <torch/torch.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace SpeechRuntime {

class HalfMatrix {
public:
    HalfMatrix() = default;

    // The values of a tensor of `shape`, flat in its element order; the first dimension counts the
    // rows, the others make up a row (a convolution's [out, in, kernel] has rows of in × kernel).
    // Throws std::invalid_argument when the shape is empty, holds another number of values or more
    // than 2^32 − 1.
    HalfMatrix(std::span<const float> values, std::vector<std::int64_t> shape);

    // Writes the values first ... first + out.size() − 1 of the tensor, flat in its element order.
    using Source = std::function<void(std::size_t first, std::span<float> out)>;

    // The same from values asked of `source` a piece at a time, in order from the first, each piece
    // starting at a multiple of 8: only a piece is ever held in 32-bit floats. Throws as the
    // constructor above does for the shape, and what the source throws.
    HalfMatrix(std::vector<std::int64_t> shape, const Source& source);

    std::int64_t rows() const { return rows_; }
    std::int64_t columns() const { return columns_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }

    // Bytes of memory the tensor holds.
    std::size_t bytes() const;

    // x [..., columns] → x × matrixᵀ + bias [..., rows], in 32-bit floats; `bias` [rows] may be
    // undefined. A single row of x goes through the matrix-vector product, more rows through the
    // BLAS product on widened blocks (which reuses the calling thread's buffer, see widened()).
    // Blocks; uses torch's threads.
    torch::Tensor multiply(const torch::Tensor& x, const torch::Tensor& bias = {}) const;

    // The product of the matrix with one vector `x` of `columns` values into `y` of `rows` values, for
    // a batch of HalfMatrixVector::multiply(); `bias` of `rows` values or empty.
    HalfMatrixVector::Product product(std::span<const float> x, std::span<const float> bias, std::span<float> y,
                                      HalfMatrixVector::Finish finish = HalfMatrixVector::Finish::store) const;

    // The whole tensor in 32-bit floats, of its shape. It lives in a buffer of the calling thread
    // that the next widening or many-row multiply() on this thread overwrites: use it before then.
    torch::Tensor widened() const;

    // The rows `begin` ... `begin + count − 1` as a new [count, columns] tensor of 32-bit floats.
    torch::Tensor rowRange(std::int64_t begin, std::int64_t count) const;

    // The rows of the given ids (each in range) as a new [ids, columns] tensor of 32-bit floats.
    torch::Tensor selectRows(std::span<const std::int64_t> ids) const;

private:
    // Puts the halves of the values first ... first + halves.size() − 1 where the layout keeps them.
    void place(std::size_t first, std::span<const Platform::Float16> halves);

    // Widens `count` rows from row `begin` into `target` and adds their corrections.
    void widenRows(std::int64_t begin, std::int64_t count, float* target) const;

    // Row-major, or in panels of panelColumns_ columns. Each matrix on pages of its own, so what an
    // opened model takes goes back to the system when it is dropped, whichever thread converted it.
    std::vector<Platform::Float16, Platform::PageAllocator<Platform::Float16>> values_;
    std::vector<HalfMatrixVector::Correction> corrections_;  // ascending by row-major index
    std::vector<std::uint32_t> correctionStarts_;            // see HalfMatrixVector::correctionStarts()
    std::vector<std::int64_t> shape_;
    std::int64_t rows_ = 0;
    std::int64_t columns_ = 0;
    std::int64_t panelColumns_ = 0;  // 0: row-major (see HalfMatrixVector::Product)
};

}  // namespace SpeechRuntime
