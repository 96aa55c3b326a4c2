#include "QuillmarkCore/LoRA.hpp"

#include <cmath>

namespace QuillmarkCore {

LoRALinear::LoRALinear(const Linear& linear, std::int64_t rank_, float alpha, float dropout_,
                       torch::Generator generator)
    : Linear(linear.weight, linear.bias),
      rank(rank_),
      scale(alpha / static_cast<float>(rank_)),
      dropout(dropout_),
      generator_(std::move(generator)) {
    const auto elementType = weight.scalar_type();
    const float bound = 1.0F / std::sqrt(static_cast<float>(inFeatures));
    torch::NoGradGuard noGrad;
    // Drawn in 32-bit float whatever the weight's type, so the values do not depend on it.
    const torch::Tensor a = torch::empty({inFeatures, rank}, torch::kFloat).uniform_(-bound, bound, generator_);
    loraA = register_parameter("lora_a", a.to(elementType));
    loraB = register_parameter("lora_b", torch::zeros({rank, outFeatures}, weight.options()));
}

torch::Tensor LoRALinear::forward(const torch::Tensor& x) {
    const torch::Tensor y = Linear::forward(x);
    torch::Tensor t = x;
    if (is_training() && dropout > 0.0F) {
        const torch::Tensor keep = torch::empty_like(x).bernoulli_(1.0 - dropout, generator_);
        t = x * keep * (1.0F / (1.0F - dropout));
    }
    return y + scale * torch::matmul(torch::matmul(t, loraA), loraB);
}

torch::Tensor LoRALinear::mergedWeight() const {
    torch::NoGradGuard noGrad;
    const torch::Tensor delta = (scale * torch::matmul(loraA, loraB)).t();
    return weight + delta.to(weight.scalar_type());
}

}  // namespace QuillmarkCore
