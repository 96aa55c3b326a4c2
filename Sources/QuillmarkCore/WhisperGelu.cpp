/*
 * Computes the exact GELU; when no gradient is being recorded it calls torch::gelu directly, and
 * otherwise it goes through a custom autograd function that saves the input and whose backward
 * pass makes the incoming gradient and saved input contiguous before calling gelu_backward.
 */
#include "QuillmarkCore/WhisperGelu.hpp"

#include <torch/csrc/autograd/custom_function.h>

namespace QuillmarkCore {
namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

class ExactGelu : public torch::autograd::Function<ExactGelu> {
public:
    static torch::Tensor forward(AutogradContext* context, const torch::Tensor& x) {
        context->save_for_backward({x});
        return torch::gelu(x, "none");
    }

    static variable_list backward(AutogradContext* context, variable_list gradients) {
        const torch::Tensor x = context->get_saved_variables().at(0);
        return {torch::gelu_backward(gradients.at(0).contiguous(), x.contiguous(), "none")};
    }
};

}  // namespace

torch::Tensor exactGelu(const torch::Tensor& x) {
    // Skipping the custom function here avoids saving the input when no backward pass can follow.
    if (!torch::GradMode::is_enabled() || !x.requires_grad()) {
        return torch::gelu(x, "none");
    }
    return ExactGelu::apply(x);
}

}  // namespace QuillmarkCore
