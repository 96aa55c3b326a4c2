// The engine's linear layer and the modules that own replaceable linear children.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
//
// Linear keeps the usual parameter names "weight" [out, in] and "bias" [out] and has a virtual
// forward, so that an adapter deriving from it can take a projection's place in the model: an owner
// swaps the child under its key with replaceLinear, and the parent's forward then calls the adapter.
#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QuillmarkCore {

// The values a new module's parameters start with: libtorch's defaults for the layer kind, or none
// at all (uninitialised memory) for a module whose parameters are all replaced before use, which
// saves drawing hundreds of millions of random numbers when a large model is loaded.
enum class InitialValues { random, unset };

class Linear : public torch::nn::Module {
public:
    // Weight and bias start uniform in ±1/√inFeatures, libtorch's default for linear layers.
    Linear(std::int64_t inFeatures, std::int64_t outFeatures, bool withBias,
           InitialValues initialValues = InitialValues::random);

    // x [..., inFeatures] → [..., outFeatures]: x × weightᵀ + bias.
    virtual torch::Tensor forward(const torch::Tensor& x);

    // Takes over `weight` [out, in] and `bias` [out] (undefined for none) as they are, without a copy.
    Linear(torch::Tensor weight, torch::Tensor bias);

    std::int64_t inFeatures;
    std::int64_t outFeatures;
    torch::Tensor weight;
    torch::Tensor bias;  // undefined when the layer has no bias
};

// A module whose linear children can be listed and replaced by key ("q_proj", "fc1", ...).
class LinearOwner : public torch::nn::Module {
public:
    // The keys of the linear children, in registration order.
    std::vector<std::string> linearKeys() const;
    std::shared_ptr<Linear> linear(const std::string& key) const;
    // Puts `replacement` in the child slot `key`; the module's forward uses it from then on.
    // Throws std::invalid_argument when the module has no linear child of that key.
    void replaceLinear(const std::string& key, std::shared_ptr<Linear> replacement);

protected:
    // Registers `layer` as the child `key` and remembers `slot`, the member that holds it.
    void registerLinear(const std::string& key, std::shared_ptr<Linear>& slot, std::shared_ptr<Linear> layer);

private:
    std::vector<std::pair<std::string, std::shared_ptr<Linear>*>> slots_;
};

}  // namespace QuillmarkCore
