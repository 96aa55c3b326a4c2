/*
 * Walks a WhisperModel's module tree in a fixed order to list every linear layer as a LinearSlot,
 * which pairs the layer with its owning LinearOwner and key. apply uses that list to swap target
 * projections for LoRALinear adapters, and merge uses it to swap them back to plain Linear layers
 * with the adapter folded in. Each swap goes through the owner's replaceLinear. Each operation
 * rebuilds the list, so it sees the layers currently in place.
 */
#include "QuillmarkCore/LoRA.hpp"

#include "QuillmarkCore/WhisperModel.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace QuillmarkCore {
namespace {

using Child = std::pair<std::string, std::shared_ptr<torch::nn::Module>>;

// The flattening order of a parameter tree: keys ascending at every level, list elements by index
// (so layer 10 comes after layer 9, not after layer 1).
std::vector<Child> orderedChildren(const torch::nn::Module& module) {
    std::vector<Child> children;
    for (const auto& item : module.named_children()) {
        children.emplace_back(item.key(), item.value());
    }
    // ModuleList children are keyed "0", "1", ... Sorting those as strings would put "10" before
    // "2", so lists keep their registration order.
    if (dynamic_cast<const torch::nn::ModuleListImpl*>(&module) == nullptr) {
        std::ranges::sort(children, {}, &Child::first);
    }
    return children;
}

struct LinearSlot {
    std::string path;    // "model.decoder.layers.0.self_attn.q_proj"
    LinearOwner* owner;  // the module that holds the layer
    std::string key;     // "q_proj"
    std::shared_ptr<Linear> layer;
};

void collectLinears(torch::nn::Module& module, const std::string& path, std::vector<LinearSlot>& slots) {
    for (const auto& [key, child] : orderedChildren(module)) {
        const std::string childPath = path.empty() ? key : path + "." + key;
        // A Linear, LoRALinear included, is a leaf: the walk does not descend into it, so an
        // adapter is listed once under its projection's path.
        if (auto layer = std::dynamic_pointer_cast<Linear>(child)) {
            auto* owner = dynamic_cast<LinearOwner*>(&module);
            if (owner == nullptr) {
                throw std::logic_error("The linear layer " + childPath + " has no owner that can replace it.");
            }
            slots.push_back({childPath, owner, key, std::move(layer)});
        } else {
            collectLinears(*child, childPath, slots);
        }
    }
}

// Every linear layer of the model (adapters included), in flattening order.
std::vector<LinearSlot> linearSlots(WhisperModel& model) {
    std::vector<LinearSlot> slots;
    collectLinears(model, "", slots);
    return slots;
}

void setTrainable(torch::nn::Module& module, bool trainable) {
    for (auto& parameter : module.parameters(true)) {
        parameter.requires_grad_(trainable);
    }
}

}  // namespace

const std::set<std::string>& LoRA::targetNames() {
    static const std::set<std::string> names{"q_proj", "k_proj", "v_proj", "out_proj", "fc1", "fc2"};
    return names;
}

std::int64_t LoRA::apply(WhisperModel& model, std::int64_t rank, float alpha, float dropout, bool decoderOnly,
                         torch::Generator generator) {
    std::vector<std::pair<LinearSlot, std::shared_ptr<LoRALinear>>> adapters;
    for (auto& slot : linearSlots(model)) {
        // An adapter already in place keeps its branch; wrapping it again would drop it.
        if (std::dynamic_pointer_cast<LoRALinear>(slot.layer) || !targetNames().contains(slot.key) ||
            (decoderOnly && slot.path.find("decoder") == std::string::npos)) {
            continue;
        }
        // Built at once, so the generator's draws follow the flattening order.
        auto adapter = std::make_shared<LoRALinear>(*slot.layer, rank, alpha, dropout, generator);
        adapters.emplace_back(std::move(slot), std::move(adapter));
    }
    // The swaps happen only after every adapter has been built, each one through the owner
    // recorded during the walk.
    for (auto& [slot, adapter] : adapters) {
        slot.owner->replaceLinear(slot.key, adapter);
    }

    setTrainable(model, false);
    std::int64_t trainable = 0;
    // Reopens gradients on every adapter in the model, including any left by an earlier apply, so
    // the count covers those too. Example: rank 8 on a 384 → 384 q_proj adds 8 × (384 + 384) =
    // 6144 trainable scalars.
    for (const auto& slot : linearSlots(model)) {
        if (const auto adapter = std::dynamic_pointer_cast<LoRALinear>(slot.layer)) {
            adapter->loraA.requires_grad_(true);
            adapter->loraB.requires_grad_(true);
        }
    }
    for (const auto& parameter : model.parameters(true)) {
        if (parameter.requires_grad()) {
            trainable += parameter.numel();
        }
    }
    return trainable;
}

void LoRA::merge(WhisperModel& model) {
    for (const auto& slot : linearSlots(model)) {
        if (const auto adapter = std::dynamic_pointer_cast<LoRALinear>(slot.layer)) {
            // The bias tensor is handed over as it is, so the merged layer shares it with the
            // adapter, and a layer without a bias stays without one.
            slot.owner->replaceLinear(slot.key, std::make_shared<Linear>(adapter->mergedWeight(), adapter->bias));
        }
    }
    setTrainable(model, true);
}

}  // namespace QuillmarkCore
