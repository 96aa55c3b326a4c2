// Taking a model's parameters out of a map by their checkpoint names, as the encoder's and the
// decoder's weights are built, and the attention weights both have. Opening a runtime hands over
// matrices already held as halves; other callers may give every parameter in 32-bit floats.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/HalfMatrix.hpp>

#include <torch/torch.h>

#include <initializer_list>
#include <map>
#include <string>
#include <variant>

namespace SpeechRuntime {

// One parameter: a tensor, or a matrix already held as halves.
using Parameter = std::variant<torch::Tensor, HalfMatrix>;
using Parameters = std::map<std::string, Parameter>;

// The tensor of that name, removed from the map (a matrix held as halves comes back widened to
// 32-bit floats). Throws std::out_of_range naming a missing one.
torch::Tensor take(Parameters& parameters, const std::string& name);

// The tensor of that name as contiguous 32-bit floats, as a greedy step reads vectors in place;
// throws as take() does.
torch::Tensor takeFloats(Parameters& parameters, const std::string& name);

// The same parameter held as halves; the map's reference to it is dropped.
HalfMatrix takeHalves(Parameters& parameters, const std::string& name);

// Bytes of the tensors' elements.
std::size_t tensorBytes(std::initializer_list<torch::Tensor> tensors);

// The projections of one attention block; the key projection has no bias.
struct AttentionWeights {
    HalfMatrix query, key, value, output;
    torch::Tensor queryBias, valueBias, outputBias;

    // Takes "<prefix>.q_proj.weight", ... out of the map; throws as take() does.
    static AttentionWeights take(Parameters& parameters, const std::string& prefix);

    std::size_t bytes() const;
};

}  // namespace SpeechRuntime
