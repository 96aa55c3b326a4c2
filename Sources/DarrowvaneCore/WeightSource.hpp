// Where the new values of one template weight constant come from: a checkpoint tensor (whole, or
// only its inlier or outlier half, possibly transposed) or the template itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace DarrowvaneCore {

struct WeightSource {
    enum class Part {
        full,     // "full": the whole tensor
        inlier,   // "inlier": the tensor with its outliers set to zero
        outlier,  // "outlier": only the outliers, everything else zero
    };

    struct Tensor {
        std::string key;  // the checkpoint tensor name
        Part part = Part::full;
        bool transposed = false;  // a two-dimensional tensor is transposed before use
        bool operator==(const Tensor&) const = default;
    };

    // No tensor: the constant keeps the template's own values.
    std::optional<Tensor> tensor;

    static WeightSource fromTensor(std::string key, Part part, bool transposed = false) {
        return WeightSource{Tensor{std::move(key), part, transposed}};
    }
    static WeightSource templateValues() { return WeightSource{}; }

    bool isTemplate() const { return !tensor.has_value(); }
    bool operator==(const WeightSource&) const = default;
};

// "full", "inlier" or "outlier".
std::string_view partName(WeightSource::Part part);

}  // namespace DarrowvaneCore
