// Parameters taken out of a map one by one, so each 32-bit copy can go as soon as its halves exist.
#include "SpeechRuntime/WeightTensors.hpp"

#include <stdexcept>

namespace SpeechRuntime {

namespace {

// Looks the name up, moves the parameter out and erases its entry, so each name can be taken once;
// a second take of the same name throws std::out_of_range just as a missing one does.
Parameter takeParameter(Parameters& parameters, const std::string& name) {
    const auto found = parameters.find(name);
    if (found == parameters.end()) {
        throw std::out_of_range("model parameter " + name + " is missing");
    }
    // The value is moved out before the erase, because erasing first would destroy the element the
    // iterator points at.
    Parameter parameter = std::move(found->second);
    parameters.erase(found);
    return parameter;
}

}  // namespace

torch::Tensor take(Parameters& parameters, const std::string& name) {
    Parameter parameter = takeParameter(parameters, name);
    // A matrix held as halves is read back as one range covering every row, then viewed with the
    // matrix's own shape.
    if (const HalfMatrix* halves = std::get_if<HalfMatrix>(&parameter)) {
        return halves->rowRange(0, halves->rows()).view(halves->shape());
    }
    return std::get<torch::Tensor>(std::move(parameter));
}

// The conversion comes before contiguous() so that the result's data pointer can be read as dense
// 32-bit floats.
torch::Tensor takeFloats(Parameters& parameters, const std::string& name) {
    return take(parameters, name).to(torch::kFloat).contiguous();
}

// A matrix already held as halves is moved out unchanged. A tensor is first made into contiguous
// 32-bit floats, so that its storage can be handed over as one flat span along with its sizes.
HalfMatrix takeHalves(Parameters& parameters, const std::string& name) {
    Parameter parameter = takeParameter(parameters, name);
    if (HalfMatrix* halves = std::get_if<HalfMatrix>(&parameter)) {
        return std::move(*halves);
    }
    const torch::Tensor values = std::get<torch::Tensor>(parameter).to(torch::kFloat).contiguous();
    return HalfMatrix(std::span(values.data_ptr<float>(), static_cast<std::size_t>(values.numel())),
                      values.sizes().vec());
}

// Each tensor adds its element count times its element size. For example, a 1280-element float
// bias adds 1280 × 4 = 5120 bytes.
std::size_t tensorBytes(std::initializer_list<torch::Tensor> tensors) {
    std::size_t total = 0;
    for (const torch::Tensor& tensor : tensors) {
        total += static_cast<std::size_t>(tensor.numel()) * tensor.element_size();
    }
    return total;
}

// The seven parameters are removed in this order. If one is missing, the throw comes after the
// earlier ones have already left the map, so the map is left partly emptied.
AttentionWeights AttentionWeights::take(Parameters& p, const std::string& prefix) {
    AttentionWeights a;
    a.query = takeHalves(p, prefix + ".q_proj.weight");
    a.queryBias = takeFloats(p, prefix + ".q_proj.bias");
    a.key = takeHalves(p, prefix + ".k_proj.weight");
    a.value = takeHalves(p, prefix + ".v_proj.weight");
    a.valueBias = takeFloats(p, prefix + ".v_proj.bias");
    a.output = takeHalves(p, prefix + ".out_proj.weight");
    a.outputBias = takeFloats(p, prefix + ".out_proj.bias");
    return a;
}

// Adds the byte counts of the four matrices to the element bytes of the three bias tensors; the
// key has no bias.
std::size_t AttentionWeights::bytes() const {
    return query.bytes() + key.bytes() + value.bytes() + output.bytes() +
           tensorBytes({queryBias, valueBias, outputBias});
}

}  // namespace SpeechRuntime
