/*
 * Implements Linear as a registered weight and optional bias passed to torch's functional linear.
 * It also implements LinearOwner's record of which member holds each linear child, so that a child
 * can be looked up or swapped by key and the owner's forward picks up the swap.
 */
#include "QuillmarkCore/Linear.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace QuillmarkCore {

Linear::Linear(std::int64_t inFeatures_, std::int64_t outFeatures_, bool withBias, InitialValues initialValues)
    : inFeatures(inFeatures_), outFeatures(outFeatures_) {
    weight = register_parameter("weight", torch::empty({outFeatures, inFeatures}));
    if (withBias) {
        bias = register_parameter("bias", torch::empty({outFeatures}));
    }
    if (initialValues == InitialValues::random) {
        const torch::NoGradGuard noGrad;
        // Example: 1024 inputs give a bound of 0.03125. With InitialValues::unset nothing is
        // drawn, and the parameters keep torch::empty's uninitialised memory.
        const double bound = 1.0 / std::sqrt(static_cast<double>(inFeatures));
        // The same numbers as Tensor::uniform_, out of line for the sanitizer build (see
        // cmake/OrvelinTargets.cmake).
        torch::nn::init::uniform_(weight, -bound, bound);
        if (withBias) {
            torch::nn::init::uniform_(bias, -bound, bound);
        }
    }
}

Linear::Linear(torch::Tensor weight_, torch::Tensor bias_) : inFeatures(weight_.size(1)), outFeatures(weight_.size(0)) {
    weight = register_parameter("weight", std::move(weight_));
    if (bias_.defined()) {
        bias = register_parameter("bias", std::move(bias_));
    }
}

torch::Tensor Linear::forward(const torch::Tensor& x) { return torch::nn::functional::linear(x, weight, bias); }

std::vector<std::string> LinearOwner::linearKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, slot] : slots_) {
        keys.push_back(key);
    }
    return keys;
}

// This is a linear search over the remembered slots, and it returns nullptr for an unknown key
// rather than throwing.
std::shared_ptr<Linear> LinearOwner::linear(const std::string& key) const {
    for (const auto& [name, slot] : slots_) {
        if (name == key) {
            return *slot;
        }
    }
    return nullptr;
}

void LinearOwner::replaceLinear(const std::string& key, std::shared_ptr<Linear> replacement) {
    for (auto& [name, slot] : slots_) {
        if (name == key) {
            // Both updates are needed. replace_module changes what parameters() and
            // named_children() report, and writing through the slot changes the member that the
            // owner's forward reads.
            replace_module(key, replacement);
            *slot = std::move(replacement);
            return;
        }
    }
    throw std::invalid_argument("The module has no linear layer named \"" + key + "\".");
}

void LinearOwner::registerLinear(const std::string& key, std::shared_ptr<Linear>& slot, std::shared_ptr<Linear> layer) {
    slot = register_module(key, std::move(layer));
    // Only the member's address is kept, so slot must be a member of this module that lives as
    // long as the module does.
    slots_.emplace_back(key, &slot);
}

}  // namespace QuillmarkCore
