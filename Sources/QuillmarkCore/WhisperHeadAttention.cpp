#include "QuillmarkCore/WhisperHeadAttention.hpp"

#include <ATen/Parallel.h>
#include <torch/csrc/autograd/custom_function.h>

#include <limits>
#include <vector>

namespace QuillmarkCore {
namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

// [B, rows, D] → the B × heads matrices [rows, D / heads], example-major; views, no copies.
std::vector<torch::Tensor> perHead(const torch::Tensor& t, std::int64_t heads) {
    std::vector<torch::Tensor> matrices;
    for (const torch::Tensor& item : t.unbind(0)) {
        for (torch::Tensor& head : item.split(t.size(2) / heads, 1)) {
            matrices.push_back(std::move(head));
        }
    }
    return matrices;
}

// [L, S], true at the key positions after each query's own.
torch::Tensor laterPositions(std::int64_t length, std::int64_t sourceLength) {
    return torch::ones({length, sourceLength}, torch::kBool).triu(1);
}

// softmax(q kᵀ) of one head, in 32-bit float.
torch::Tensor headWeights(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& later) {
    torch::Tensor scores = torch::mm(q, k.t()).to(torch::kFloat);
    if (later.defined()) {
        scores.masked_fill_(later, -std::numeric_limits<float>::infinity());
    }
    return torch::softmax(scores, -1);
}

// Runs body(i) for i = 0 ... count - 1 spread over torch's threads, each call on one thread (its
// products then run single-threaded). The pool's threads record nothing for a backward pass and
// follow the caller's inference mode.
template <typename Body>
void forEachHead(std::int64_t count, const Body& body) {
    const bool inference = c10::InferenceMode::is_enabled();
    at::parallel_for(0, count, 1, [&](std::int64_t begin, std::int64_t end) {
        const c10::InferenceMode inferenceMode(inference);
        const torch::NoGradGuard noGrad;
        for (std::int64_t i = begin; i < end; ++i) {
            body(i);
        }
    });
}

torch::Tensor attend(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, std::int64_t heads,
                     bool causal) {
    const torch::Tensor later = causal ? laterPositions(q.size(1), k.size(1)) : torch::Tensor();
    const auto qs = perHead(q, heads);
    const auto ks = perHead(k, heads);
    const auto vs = perHead(v, heads);
    const torch::Tensor output = torch::empty(q.sizes(), v.options());
    auto outputs = perHead(output, heads);
    forEachHead(static_cast<std::int64_t>(qs.size()), [&](std::int64_t i) {
        const torch::Tensor weights = headWeights(qs[i], ks[i], later).to(vs[i].scalar_type());
        torch::mm_out(outputs[i], weights, vs[i]);
    });
    return output;
}

class HeadAttention : public torch::autograd::Function<HeadAttention> {
public:
    static torch::Tensor forward(AutogradContext* context, const torch::Tensor& q, const torch::Tensor& k,
                                 const torch::Tensor& v, std::int64_t heads, bool causal) {
        context->save_for_backward({q, k, v});
        context->saved_data["heads"] = heads;
        context->saved_data["causal"] = causal;
        return attend(q, k, v, heads, causal);
    }

    // With p = softmax(s), s = q kᵀ and o = p v: dv = pᵀ do, dp = do vᵀ, ds = p (dp − Σ dp p),
    // dq = ds k, dk = dsᵀ q; p is computed again from q and k.
    static variable_list backward(AutogradContext* context, variable_list gradients) {
        const variable_list saved = context->get_saved_variables();
        const torch::Tensor& q = saved[0];
        const torch::Tensor& k = saved[1];
        const torch::Tensor& v = saved[2];
        const std::int64_t heads = context->saved_data["heads"].toInt();
        const torch::Tensor later =
            context->saved_data["causal"].toBool() ? laterPositions(q.size(1), k.size(1)) : torch::Tensor();
        const torch::Tensor dq = torch::empty(q.sizes(), q.options());
        const torch::Tensor dk = torch::empty(k.sizes(), k.options());
        const torch::Tensor dv = torch::empty(v.sizes(), v.options());
        const auto qs = perHead(q, heads);
        const auto ks = perHead(k, heads);
        const auto vs = perHead(v, heads);
        const auto dos = perHead(gradients.at(0), heads);
        auto dqs = perHead(dq, heads);
        auto dks = perHead(dk, heads);
        auto dvs = perHead(dv, heads);
        forEachHead(static_cast<std::int64_t>(qs.size()), [&](std::int64_t i) {
            const torch::Tensor p = headWeights(qs[i], ks[i], later);
            torch::mm_out(dvs[i], p.to(vs[i].scalar_type()).t(), dos[i]);
            const torch::Tensor dp = torch::mm(dos[i], vs[i].t()).to(torch::kFloat);
            const torch::Tensor ds = torch::_softmax_backward_data(dp, p, -1, torch::kFloat).to(qs[i].scalar_type());
            torch::mm_out(dqs[i], ds, ks[i]);
            torch::mm_out(dks[i], ds.t(), qs[i]);
        });
        return {dq, dk, dv, torch::Tensor(), torch::Tensor()};
    }
};

}  // namespace

torch::Tensor multiHeadAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v,
                                 std::int64_t heads, bool causal) {
    const bool recording = torch::GradMode::is_enabled() && (q.requires_grad() || k.requires_grad() || v.requires_grad());
    if (!recording) {
        return attend(q, k, v, heads, causal);
    }
    return HeadAttention::apply(q, k, v, heads, causal);
}

}  // namespace QuillmarkCore
