// Low-rank adapters (LoRA) on the Whisper model's linear projections. Training changes only the two
// thin matrices of each adapter; afterwards merge folds them into the projection weights, so the
// tuned model has exactly the parameter names and shapes of the base checkpoint.
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
//
// A model goes: loaded (every parameter trainable) → LoRA::apply (adapters in place; only their
// "lora_a" and "lora_b" trainable) → training → LoRA::merge (plain linear layers again, every
// parameter trainable). Both operations change the model in place; nothing else may use it meanwhile.
#pragma once

#include "QuillmarkCore/Linear.hpp"

#include <torch/torch.h>

#include <cstdint>
#include <set>
#include <string>

namespace QuillmarkCore {

class WhisperModel;

// A linear projection plus a trainable low-rank branch:
// y = x·weightᵀ + bias + scale · (dropout(x)·loraA)·loraB.
// Parameters: the projection's "weight" [out, in] and "bias" [out] (absent stays absent), then
// "lora_a" [in, rank] and "lora_b" [rank, out], in the weight's element type.
class LoRALinear : public Linear {
public:
    // Takes over `linear`'s weight and bias without copying them. scale = alpha / rank (in 32-bit
    // float); loraA is uniform in [−1/√in, +1/√in) drawn from `generator`, loraB is zero, so the new
    // layer computes exactly what `linear` computed.
    LoRALinear(const Linear& linear, std::int64_t rank, float alpha, float dropout, torch::Generator generator);

    // x [..., in] → [..., out]. Dropout (probability `dropout`, survivors scaled by 1 / (1 − dropout))
    // acts on the adapter branch's input only, and only in training mode; each such pass draws one
    // key for its mask from the generator (LoRABranch), so a pass recomputed for the backward pass
    // repeats its mask only when the generator's state is restored first (get_state / set_state).
    // The branch is two products, (x·loraA)·loraB, never the full [in, out] matrix.
    torch::Tensor forward(const torch::Tensor& x) override;

    // weight + (scale · loraA·loraB)ᵀ, cast to the weight's element type; the weight this adapter
    // folds into. Computed without autograd.
    torch::Tensor mergedWeight() const;

    std::int64_t rank;
    float scale;          // alpha / rank
    float dropout;        // drop probability of the branch's input
    torch::Tensor loraA;  // "lora_a" [in, rank]
    torch::Tensor loraB;  // "lora_b" [rank, out]

private:
    torch::Generator generator_;
};

namespace LoRA {

// The last path components of the projections that apply wraps:
// "q_proj", "k_proj", "v_proj", "out_proj", "fc1", "fc2".
const std::set<std::string>& targetNames();

// Wraps every linear layer whose last path component is a target name (with `decoderOnly`, only
// those whose path contains "decoder": the decoder's self- and cross-attention and feed-forward
// layers) in a LoRALinear, in the order of the sorted module tree (keys ascending at every level,
// layer lists by index), so the generator's draws for loraA follow that order. Then freezes every
// parameter but the adapters' "lora_a" and "lora_b" (requires_grad) and returns their number of
// scalars: rank × (in + out) per adapter. The model's outputs do not change. Does not fail.
std::int64_t apply(WhisperModel& model, std::int64_t rank, float alpha, float dropout, bool decoderOnly,
                   torch::Generator generator);

// Replaces every LoRALinear of the model by a plain Linear with the adapter folded into its weight
// (LoRALinear::mergedWeight) and the adapter's bias, then makes every parameter trainable again.
// Other parameters are left untouched (the same tensors). On a model without adapters it only
// unfreezes. Does not fail.
void merge(WhisperModel& model);

}  // namespace LoRA

}  // namespace QuillmarkCore
