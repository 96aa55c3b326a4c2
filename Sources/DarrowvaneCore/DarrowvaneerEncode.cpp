// Re-encoding one template weight constant from its checkpoint tensor, and the comparison of the
// new values with the template's and with what the new encoding represents.
#include <bit>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"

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

void requirePalettizable(const std::vector<float>& halves, const MILWeightOp& op, const std::string& key) {
    if (halves.empty()) {
        throw ExportError::template_(op.variable + " is palettized but has no elements");
    }
    for (const float value : halves) {
        if (!std::isfinite(value)) {
            throw ExportError::invalidFile(fmt::format(
                "{} holds a value that is infinite or not a number in half precision ({}), which {} cannot "
                "store as a lookup table; check the checkpoint",
                key, value, op.variable));
        }
    }
}

}  // namespace

Darrowvaneer::Encoded Darrowvaneer::encode(const MILWeightOp& op, const WeightSource& weightSource,
                                           WhisperTemplateMapping::Component component,
                                           const MILBlobReader& reader) const {
    if (weightSource.isTemplate()) {
        return {};
    }
    const WeightSource::Tensor& tensorSource = *weightSource.tensor;
    if (op.dtype != "fp16") {
        throw ExportError::template_(op.variable + " is " + op.dtype);
    }
    SafeTensors::Tensor tensor = source->floats(tensorSource.key);
    if (static_cast<std::int64_t>(tensor.values.size()) != op.elementCount()) {
        throw ExportError::shapeMismatch(fmt::format("{} [{}] for {} [{}]", tensorSource.key,
                                                     fmt::join(tensor.shape, ", "), op.variable,
                                                     fmt::join(op.shape, ", ")));
    }
    std::vector<float> values = tensorSource.transposed
                                    ? ConstantEncoding::transposed(tensor.values, tensor.shape, tensorSource.key)
                                    : std::move(tensor.values);
    const std::optional<std::int64_t> outliers = ConstantEncoding::keepPart(values, tensorSource.part);

    int nbits = 0;
    if (op.kind == MILWeightOp::Kind::palettized) {
        nbits = paletteBits(op);
        std::vector<float> halves(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            halves[i] = Half::toFloat(Half::fromFloat(values[i]));
        }
        requirePalettizable(halves, op, tensorSource.key);
    }
    ConstantEncoding::Encoded encoded;
    try {
        encoded = ConstantEncoding::encode(values, op.kind, nbits);
    } catch (const std::invalid_argument& error) {
        throw ExportError::invalidFile(fmt::format("{} for {}: {}", tensorSource.key, op.variable, error.what()));
    }
    values = {};

    const std::vector<float> current = WeightEncoding::dequantize(op, reader);
    if (current.size() != encoded.values.size()) {
        throw ExportError::invalidFile(
            fmt::format("{}: {} template values for {} elements", op.variable, current.size(), encoded.values.size()));
    }

    Encoded result;
    for (auto& [argument, blob] : encoded.blobs) {
        result.blobs[argument] = MILBlobReader::Blob{blob.type, std::move(blob.bytes)};
    }
    TensorReport& report = result.report.emplace();
    report.component = std::string(WhisperTemplateMapping::rawValue(component));
    report.variable = op.variable;
    report.source = sourceText(tensorSource);
    report.kind = std::string(rawValue(op.kind));
    report.elements = op.elementCount();
    report.templateDifference = relativeDifference(current, encoded.values);
    report.quantizationError = relativeDifference(encoded.represented, encoded.values);
    report.outliers = outliers;
    return result;
}

}  // namespace DarrowvaneCore
