/*
 * Implements recomputedInBackward as a custom autograd function. The forward pass runs the layer
 * with recording off and saves only its inputs, together with a Recomputation holding the layer,
 * its parameters, its generators and their states. The backward pass reruns the layer with
 * recording on, under the noted generator states, and differentiates that fresh graph.
 * recomputedInBackward builds one Recomputation per call and passes it through
 * RecomputedLayer::apply. RecomputedLayer::forward appends one state per generator, so states and
 * generators line up by index, which ReplayedGenerators relies on. Every read or write of a
 * generator's state holds that generator's own mutex.
 */
#include "QuillmarkCore/WhisperRecomputation.hpp"

#include <torch/csrc/autograd/custom_function.h>

#include <algorithm>
#include <mutex>

namespace QuillmarkCore {
namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

// What the backward pass needs besides the saved inputs. Held by the autograd graph.
struct Recomputation : torch::CustomClassHolder {
    // Called twice: once in forward with recording off, and once in backward with recording on.
    LayerFunction layer;
    // These are graph-node inputs of apply and gradient targets in backward; their gradients
    // follow the inputs' gradients in the result.
    std::vector<torch::Tensor> parameters;
    std::vector<at::Generator> generators;
    std::vector<torch::Tensor> states;  // each generator's state before the first run
};

// Holds the generator's mutex so a draw on another thread cannot interleave with copying its
// state.
torch::Tensor generatorState(at::Generator& generator) {
    const std::lock_guard<std::mutex> lock(generator.mutex());
    return generator.get_state();
}

void setGeneratorState(at::Generator& generator, const torch::Tensor& state) {
    const std::lock_guard<std::mutex> lock(generator.mutex());
    generator.set_state(state);
}

// Puts the generators in the given states for its lifetime, then back where they were.
class ReplayedGenerators {
public:
    // States are indexed by the generators' positions, so `states` needs an entry for every
    // generator; forward fills it that way. Each generator's present state is noted before it is
    // overwritten, so the destructor can put it back.
    ReplayedGenerators(std::vector<at::Generator>& generators, const std::vector<torch::Tensor>& states)
        : generators_(generators) {
        for (std::size_t i = 0; i < generators_.size(); ++i) {
            current_.push_back(generatorState(generators_[i]));
            setGeneratorState(generators_[i], states[i]);
        }
    }
    // Restoring in the destructor returns the generators to their post-forward states even when
    // the rerun throws.
    ~ReplayedGenerators() {
        for (std::size_t i = 0; i < generators_.size(); ++i) {
            setGeneratorState(generators_[i], current_[i]);
        }
    }
    ReplayedGenerators(const ReplayedGenerators&) = delete;
    ReplayedGenerators& operator=(const ReplayedGenerators&) = delete;

private:
    // A reference, so the vector must outlive this object; here it belongs to the Recomputation
    // that backward holds.
    std::vector<at::Generator>& generators_;
    std::vector<torch::Tensor> current_;
};

class RecomputedLayer : public torch::autograd::Function<RecomputedLayer> {
public:
    // Runs with gradient recording off (Function::apply sees to that).
    static torch::Tensor forward(AutogradContext* context, at::TensorList inputs, at::TensorList parameters,
                                 const c10::intrusive_ptr<Recomputation>& work) {
        // Saving only the inputs, and none of the layer's intermediate results, is the memory
        // saving.
        context->save_for_backward(inputs.vec());
        // The capsule holds an intrusive reference, which keeps the Recomputation alive until
        // backward runs.
        context->saved_data["work"] = at::IValue::make_capsule(work);
        (void)parameters;  // inputs of the graph node only, so that their gradients flow back
        // The states are noted before the layer's first run, so the rerun in backward draws the
        // same dropout masks.
        for (at::Generator& generator : work->generators) {
            work->states.push_back(generatorState(generator));
        }
        return work->layer(inputs.vec());
    }

    // Returns one gradient per argument of forward. Example: two inputs where only the first
    // requires gradients, plus three parameters, give targets [input0, p0, p1, p2] and the result
    // [g(input0), undefined, g(p0), g(p1), g(p2), undefined].
    static variable_list backward(AutogradContext* context, variable_list gradients) {
        const auto work = c10::static_intrusive_pointer_cast<Recomputation>(context->saved_data["work"].toCapsule());
        const variable_list saved = context->get_saved_variables();
        std::vector<torch::Tensor> inputs;
        std::vector<torch::Tensor> targets;
        for (const torch::Tensor& input : saved) {
            // Detaching cuts the saved tensor off the original graph, so the rerun builds a new
            // graph whose leaves are these tensors, and grad stops at them.
            torch::Tensor detached = input.detach();
            if (input.requires_grad()) {
                detached.requires_grad_(true);
                targets.push_back(detached);
            }
            inputs.push_back(std::move(detached));
        }
        torch::Tensor output;
        {
            const ReplayedGenerators replay(work->generators, work->states);
            // Recording must be on for the rerun; otherwise the output would have no graph to
            // differentiate.
            const torch::AutoGradMode recording(true);
            output = work->layer(inputs);
        }
        targets.insert(targets.end(), work->parameters.begin(), work->parameters.end());
        // allow_unused lets a target that does not reach the output come back as an undefined
        // gradient instead of raising an error. retain_graph is false, so the rerun's graph is
        // freed after this call.
        const variable_list found = torch::autograd::grad({output}, targets, {gradients.at(0)},
                                                          /*retain_graph=*/false, /*create_graph=*/false,
                                                          /*allow_unused=*/true);
        variable_list result;
        std::size_t next = 0;
        for (const torch::Tensor& input : saved) {
            result.push_back(input.requires_grad() ? found[next++] : torch::Tensor());
        }
        // `next` now counts the input gradients, so the remaining entries of `found` are the
        // parameters' gradients, in order.
        result.insert(result.end(), found.begin() + static_cast<std::ptrdiff_t>(next), found.end());
        result.emplace_back();  // the Recomputation argument
        return result;
    }
};

}  // namespace

torch::Tensor recomputedInBackward(const LayerFunction& layer, const std::vector<torch::Tensor>& inputs,
                                   const std::vector<torch::Tensor>& parameters,
                                   const std::vector<at::Generator>& generators) {
    // Any non-empty parameter list counts as needing gradients; the parameters' own requires_grad
    // flags are not checked.
    const bool anyGradient = std::any_of(inputs.begin(), inputs.end(), [](const auto& t) { return t.requires_grad(); }) ||
                             !parameters.empty();
    // With nothing to differentiate, no graph node is needed, and the layer's intermediate results
    // live only as long as this call.
    if (!torch::GradMode::is_enabled() || !anyGradient) {
        return layer(inputs);
    }
    // A fresh holder is needed for each call because forward appends to its states; reusing one
    // would misalign states and generators.
    auto work = c10::make_intrusive<Recomputation>();
    work->layer = layer;
    work->parameters = parameters;
    work->generators = generators;
    return RecomputedLayer::apply(at::TensorList(inputs), at::TensorList(parameters), work);
}

}  // namespace QuillmarkCore
