// Taking a model's parameters out of a map by their checkpoint names, as the encoder's and the
// decoder's weights are built, and the attention weights both have.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/HalfMatrix.hpp>

#include <torch/torch.h>

#include <initializer_list>
#include <map>
#include <string>

namespace SpeechRuntime {

// The tensor of that name, removed from the map. Throws std::out_of_range naming a missing one.
torch::Tensor take(std::map<std::string, torch::Tensor>& parameters, const std::string& name);

// The tensor of that name as contiguous 32-bit floats, as a greedy step reads vectors in place;
// throws as take() does.
torch::Tensor takeFloats(std::map<std::string, torch::Tensor>& parameters, const std::string& name);

// The same tensor (32-bit floats) held as halves; the map's reference to the floats is dropped.
HalfMatrix takeHalves(std::map<std::string, torch::Tensor>& parameters, const std::string& name);

// Bytes of the tensors' elements.
std::size_t tensorBytes(std::initializer_list<torch::Tensor> tensors);

// The projections of one attention block; the key projection has no bias.
struct AttentionWeights {
    HalfMatrix query, key, value, output;
    torch::Tensor queryBias, valueBias, outputBias;

    // Takes "<prefix>.q_proj.weight", ... out of the map; throws as take() does.
    static AttentionWeights take(std::map<std::string, torch::Tensor>& parameters, const std::string& prefix);

    std::size_t bytes() const;
};

}  // namespace SpeechRuntime
