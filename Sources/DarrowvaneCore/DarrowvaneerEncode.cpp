// Re-encoding one template weight constant from its checkpoint tensor, and the comparison of the
// new values with the template's and with what the new encoding represents.
#include <bit>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/ConstantExport.hpp"
#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/ExportError.hpp"

namespace DarrowvaneCore {
namespace {

std::string sourceText(const WeightSource::Tensor& tensor) {
    std::string text = tensor.key;
    if (tensor.part != WeightSource::Part::full) {
        text += fmt::format(" ({})", partName(tensor.part));
    }
    if (tensor.transposed) {
        text += " \u1D40";
    }
    return text;
}

// The table width of a palettized constant, from the element count of its "lut" argument. Only a
// table of 2 to 256 entries, a power of two, can hold what the palettizer writes and still match
// the dimensions the program declares for it.
int paletteBits(const MILWeightOp& op) {
    const std::int64_t entries = op.blobs.at("lut").elementCount();
    if (entries < 2 || entries > 256 || !std::has_single_bit(static_cast<std::uint64_t>(entries))) {
        throw ExportError::template_(fmt::format(
            "{} has a lookup table of {} entries; only 2, 4, 8, 16, 32, 64, 128 or 256 can be re-encoded", op.variable,
            entries));
    }
    return std::countr_zero(static_cast<std::uint64_t>(entries));
}

// This thread's float buffer number `which` (0 or 1), `count` floats long. Kept between constants
// so that its pages are faulted in once per thread rather than once per constant.
std::span<float> floatBuffer(int which, std::size_t count) {
    thread_local std::vector<float> buffers[2];
    std::vector<float>& buffer = buffers[which];
    if (buffer.size() < count) {
        buffer = std::vector<float>(count);
    }
    return std::span(buffer).first(count);
}

}  // namespace

Darrowvaneer::Encoded Darrowvaneer::encode(const MILWeightOp& op, const WeightSource& weightSource,
                                           WhisperTemplateMapping::Component component,
                                           const MILBlobReader& reader, OutlierLimitsMemo& limits) const {
    if (weightSource.isTemplate()) {
        return {};
    }
    const WeightSource::Tensor& tensorSource = *weightSource.tensor;
    if (op.dtype != "fp16") {
        throw ExportError::template_(op.variable + " is " + op.dtype);
    }
    const std::size_t count = source->elementCount(tensorSource.key);
    const std::vector<std::int64_t>& shape = source->entries().find(tensorSource.key)->second.shape;
    if (static_cast<std::int64_t>(count) != op.elementCount()) {
        throw ExportError::shapeMismatch(fmt::format("{} [{}] for {} [{}]", tensorSource.key, fmt::join(shape, ", "),
                                                     op.variable, fmt::join(op.shape, ", ")));
    }
    std::span<float> values = floatBuffer(0, count);
    source->read(tensorSource.key, values);
    if (tensorSource.transposed) {
        const std::span<float> transposed = floatBuffer(1, count);
        ConstantEncoding::transpose(values, shape, tensorSource.key, transposed);
        values = transposed;
    }
    const int nbits = op.kind == MILWeightOp::Kind::palettized ? paletteBits(op) : 0;
    std::optional<OutlierDecomposition::Limits> outlierLimits;
    if (tensorSource.part != WeightSource::Part::full) {
        outlierLimits = limits.of(tensorSource.key, tensorSource.transposed, values);
    }
    ConstantExport::Result encoded =
        ConstantExport::encode(values, tensorSource.part, op, nbits, reader, tensorSource.key, outlierLimits);

    Encoded result;
    for (auto& [argument, blob] : encoded.blobs) {
        result.blobs[argument] = MILBlobReader::Blob{blob.type, std::move(blob.bytes)};
    }
    result.report = TensorReport{};
    TensorReport& report = *result.report;
    report.component = std::string(WhisperTemplateMapping::rawValue(component));
    report.variable = op.variable;
    report.source = sourceText(tensorSource);
    report.kind = std::string(rawValue(op.kind));
    report.elements = op.elementCount();
    report.templateDifference = encoded.templateDifference;
    report.quantizationError = encoded.quantizationError;
    report.outliers = encoded.outliers;
    return result;
}

}  // namespace DarrowvaneCore
