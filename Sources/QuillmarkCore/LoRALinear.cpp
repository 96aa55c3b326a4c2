/*
 * Wraps an existing projection with a trainable low-rank adapter. The constructor reuses the
 * projection's weight and bias and registers lora_a and lora_b. In training, forward draws a fresh
 * dropout key per call and passes everything to LoRABranch::forward. mergedWeight folds the
 * adapter into a single weight. The generator is shared state, and its mutex serializes the key
 * draws.
 */
#include "QuillmarkCore/LoRA.hpp"

#include "QuillmarkCore/LoRABranch.hpp"

#include <ATen/CPUGeneratorImpl.h>

#include <cmath>
#include <mutex>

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
    // B starts at zero, so the branch adds nothing until training moves it, and the adapted
    // projection first equals the frozen one.
    loraB = register_parameter("lora_b", torch::zeros({rank, outFeatures}, weight.options()));
}

torch::Tensor LoRALinear::forward(const torch::Tensor& x) {
    // Outside training, dropout is 0 and the key stays 0 unused.
    const float activeDropout = is_training() ? dropout : 0.0F;
    std::uint64_t key = 0;
    if (activeDropout > 0.0F) {
        const std::lock_guard lock(generator_.mutex());
        // The lock is held because random64 advances the generator's state. check_generator
        // requires a CPU generator.
        key = at::check_generator<at::CPUGeneratorImpl>(generator_)->random64();
    }
    return LoRABranch::forward(x, weight, bias, loraA, loraB, scale, activeDropout, key);
}

torch::Tensor LoRALinear::mergedWeight() const {
    torch::NoGradGuard noGrad;
    // A·B is [in, out]; the transpose gives [out, in] to match the weight's layout.
    const torch::Tensor delta = (scale * torch::matmul(loraA, loraB)).t();
    return weight + delta.to(weight.scalar_type());
}

}  // namespace QuillmarkCore
