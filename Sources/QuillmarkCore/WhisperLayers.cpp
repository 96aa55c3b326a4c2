// Attention and the encoder and decoder layers of the Whisper model.
#include "QuillmarkCore/WhisperModel.hpp"

#include "QuillmarkCore/WhisperGelu.hpp"

#include <ATen/Parallel.h>

#include <cmath>
#include <limits>
#include <vector>

namespace QuillmarkCore {
namespace {

torch::nn::LayerNorm layerNorm(std::int64_t width) {
    return torch::nn::LayerNorm(torch::nn::LayerNormOptions({width}).eps(1e-5));
}

// [B, rows, D] → the B × heads matrices [rows, headWidth], batch-major. Attention runs as 2-D products
// per head: libtorch's batched 4-D products run several times slower on the CPU, forward and backward,
// and one head's scores [rows, rows] stay in the cache between the product, the softmax and the next
// product. split and unbind are views whose backward passes assemble the gradient in one piece.
std::vector<torch::Tensor> splitHeads(const torch::Tensor& t, std::int64_t headWidth) {
    std::vector<torch::Tensor> perHead;
    for (const torch::Tensor& item : t.unbind(0)) {
        for (torch::Tensor& head : item.split(headWidth, 1)) {
            perHead.push_back(std::move(head));
        }
    }
    return perHead;
}

// One head's attention: softmax(q kᵀ) v with q [L, k] (already scaled), k and v [S, k] → [L, k].
// `later`, when defined, masks the positions after each query's own ([L, S], true = hidden).
torch::Tensor attendOneHead(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v,
                            const torch::Tensor& later) {
    torch::Tensor scores = torch::mm(q, k.t());
    if (later.defined()) {
        scores = scores.masked_fill(later, -std::numeric_limits<float>::infinity());
    }
    return torch::mm(torch::softmax(scores, -1, torch::kFloat).to(v.scalar_type()), v);
}

// The heads one after another, each product using all threads; differentiable. → [B, L, D].
torch::Tensor attendHeadByHead(const std::vector<torch::Tensor>& q, const std::vector<torch::Tensor>& k,
                               const std::vector<torch::Tensor>& v, const torch::Tensor& later, std::int64_t batch) {
    const auto heads = static_cast<std::int64_t>(q.size()) / batch;
    std::vector<torch::Tensor> items;
    for (std::int64_t b = 0; b < batch; ++b) {
        std::vector<torch::Tensor> outputs;
        for (std::int64_t h = b * heads; h < (b + 1) * heads; ++h) {
            outputs.push_back(attendOneHead(q[h], k[h], v[h], later));
        }
        items.push_back(torch::cat(outputs, 1));
    }
    return torch::stack(items);
}

// The heads spread over the threads, each computed on one thread, for when nothing is recorded for
// a backward pass. One parallel region per attention instead of three per head keeps the threads
// busy even on a loaded machine. → `shape` [B, L, D].
torch::Tensor attendHeadsInParallel(const std::vector<torch::Tensor>& q, const std::vector<torch::Tensor>& k,
                                    const std::vector<torch::Tensor>& v, const torch::Tensor& later,
                                    c10::IntArrayRef shape) {
    const torch::Tensor output = torch::empty(shape, q[0].options());
    std::vector<torch::Tensor> slots = splitHeads(output, q[0].size(1));
    const bool inference = c10::InferenceMode::is_enabled();
    at::parallel_for(0, static_cast<std::int64_t>(q.size()), 1, [&](std::int64_t begin, std::int64_t end) {
        // The pool's threads do not inherit the caller's modes.
        const c10::InferenceMode inferenceMode(inference);
        const torch::NoGradGuard noGrad;
        for (std::int64_t i = begin; i < end; ++i) {
            slots[i].copy_(attendOneHead(q[i], k[i], v[i], later));
        }
    });
    return output;
}

}  // namespace

WhisperAttention::WhisperAttention(std::int64_t dimensions, std::int64_t heads_, InitialValues initialValues)
    : heads(heads_) {
    const auto projection = [&](bool withBias) {
        return std::make_shared<Linear>(dimensions, dimensions, withBias, initialValues);
    };
    registerLinear("q_proj", queryProjection, projection(true));
    registerLinear("k_proj", keyProjection, projection(false));
    registerLinear("v_proj", valueProjection, projection(true));
    registerLinear("out_proj", outputProjection, projection(true));
}

torch::Tensor WhisperAttention::forward(const torch::Tensor& x, const torch::Tensor& source, bool causal) {
    const std::int64_t headWidth = x.size(2) / heads;
    const float scale = std::pow(static_cast<float>(headWidth), -0.5f);
    const auto q = splitHeads(queryProjection->forward(x) * scale, headWidth);
    const auto k = splitHeads(keyProjection->forward(source), headWidth);
    const auto v = splitHeads(valueProjection->forward(source), headWidth);
    torch::Tensor later;
    if (causal) {
        later = torch::ones({x.size(1), source.size(1)}, torch::TensorOptions().dtype(torch::kBool).device(x.device()))
                    .triu(1);
    }
    const bool recording =
        torch::GradMode::is_enabled() && (q[0].requires_grad() || k[0].requires_grad() || v[0].requires_grad());
    const torch::Tensor o = recording ? attendHeadByHead(q, k, v, later, x.size(0))
                                      : attendHeadsInParallel(q, k, v, later, x.sizes());
    return outputProjection->forward(o);
}

WhisperEncoderLayer::WhisperEncoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.encoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.encoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.encoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperEncoderLayer::forward(const torch::Tensor& input) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    const torch::Tensor x = input + selfAttention->forward(a, a, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

WhisperDecoderLayer::WhisperDecoderLayer(const WhisperConfiguration& c, InitialValues initialValues) {
    selfAttention = register_module(
        "self_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    selfAttentionNorm = register_module("self_attn_layer_norm", layerNorm(c.dModel));
    encoderAttention = register_module(
        "encoder_attn", std::make_shared<WhisperAttention>(c.dModel, c.decoderAttentionHeads, initialValues));
    encoderAttentionNorm = register_module("encoder_attn_layer_norm", layerNorm(c.dModel));
    registerLinear("fc1", fc1, std::make_shared<Linear>(c.dModel, c.decoderFfnDim, true, initialValues));
    registerLinear("fc2", fc2, std::make_shared<Linear>(c.decoderFfnDim, c.dModel, true, initialValues));
    finalNorm = register_module("final_layer_norm", layerNorm(c.dModel));
}

torch::Tensor WhisperDecoderLayer::forward(const torch::Tensor& input, const torch::Tensor& audio) {
    const torch::Tensor a = selfAttentionNorm->forward(input);
    torch::Tensor x = input + selfAttention->forward(a, a, true);
    x = x + encoderAttention->forward(encoderAttentionNorm->forward(x), audio, false);
    return x + fc2->forward(exactGelu(fc1->forward(finalNorm->forward(x))));
}

}  // namespace QuillmarkCore
