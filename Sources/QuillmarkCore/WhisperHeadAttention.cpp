#include "QuillmarkCore/WhisperHeadAttention.hpp"

#include <ATen/Parallel.h>
#include <torch/csrc/autograd/custom_function.h>

#include <algorithm>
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

// result = a b, where result is 32-bit float and a and b may be of another type.
void product(torch::Tensor& result, const torch::Tensor& a, const torch::Tensor& b) {
    if (a.scalar_type() == torch::kFloat) {
        torch::mm_out(result, a, b);
    } else {
        result.copy_(torch::mm(a, b));
    }
}

// Fills `scores` (32-bit float, [rows, S]) with the softmax of q kᵀ over each row, masked by `later`
// (those rows of it) when defined, and returns the weights in `type`: the scores themselves when
// that is 32-bit float. A thread reusing one buffer for its heads spares a fresh, page-faulting
// allocation per head.
torch::Tensor headWeights(torch::Tensor& scores, const torch::Tensor& q, const torch::Tensor& k,
                          const torch::Tensor& later, torch::ScalarType type) {
    product(scores, q, k.t());
    if (later.defined()) {
        scores.masked_fill_(later, -std::numeric_limits<float>::infinity());
    }
    at::_softmax_out(scores, scores, -1, false);
    return type == torch::kFloat ? scores : scores.to(type);
}

// Runs body(i, scratch) for i = 0 ... count - 1 spread over torch's threads, each call on one thread,
// whose products then run single-threaded; `scratch` holds `buffers` 32-bit float [rows, columns]
// buffers of that thread. A head's products are too small to keep every thread busy, and the many
// short parallel regions of one head after another stall whenever a thread is descheduled. The
// pool's threads record nothing for a backward pass and follow the caller's inference mode.
template <typename Body>
void forEachHead(std::int64_t count, std::int64_t buffers, std::int64_t rows, std::int64_t columns, const Body& body) {
    const bool inference = c10::InferenceMode::is_enabled();
    at::parallel_for(0, count, 1, [&](std::int64_t begin, std::int64_t end) {
        const c10::InferenceMode inferenceMode(inference);
        const torch::NoGradGuard noGrad;
        std::vector<torch::Tensor> scratch;
        for (std::int64_t i = 0; i < buffers; ++i) {
            scratch.push_back(torch::empty({rows, columns}, torch::kFloat));
        }
        for (std::int64_t i = begin; i < end; ++i) {
            body(i, scratch);
        }
    });
}

// The most query rows whose scores [rows, S] are worked on at once. A whole head's scores (9 MB at
// 1500 positions) spill out of a core's cache between the products and the softmax, and each product
// begins by clearing its result: in blocks, every pass over the scores stays in the cache.
constexpr std::int64_t blockRows = 128;

// How many pieces to cut each head's query rows into, so that the threads get even shares: the
// pieces are independent in the forward pass, and with 20 heads on 8 threads whole heads would leave
// a sixth of the threads idle in the last round.
std::int64_t rowPieces(std::int64_t heads, std::int64_t rows) {
    const std::int64_t wanted = (4 * at::get_num_threads() + heads - 1) / heads;
    return std::max<std::int64_t>(1, std::min(wanted, rows / 64));
}

torch::Tensor attend(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, std::int64_t heads,
                     bool causal) {
    const std::int64_t length = q.size(1);
    const torch::Tensor later = causal ? laterPositions(length, k.size(1)) : torch::Tensor();
    const auto qs = perHead(q, heads);
    const auto ks = perHead(k, heads);
    const auto vs = perHead(v, heads);
    const torch::Tensor output = torch::empty(q.sizes(), v.options());
    const auto outputs = perHead(output, heads);
    const auto count = static_cast<std::int64_t>(qs.size());
    const std::int64_t pieces = rowPieces(count, length);
    const std::int64_t pieceRows = (length + pieces - 1) / pieces;
    forEachHead(count * pieces, 1, std::min(pieceRows, blockRows), k.size(1),
                [&](std::int64_t item, std::vector<torch::Tensor>& scratch) {
                    const auto head = static_cast<std::size_t>(item / pieces);
                    const std::int64_t pieceEnd = std::min(length, (item % pieces + 1) * pieceRows);
                    for (std::int64_t first = (item % pieces) * pieceRows; first < pieceEnd; first += blockRows) {
                        const std::int64_t rows = std::min(blockRows, pieceEnd - first);
                        torch::Tensor scores = scratch[0].narrow(0, 0, rows);
                        const torch::Tensor mask = later.defined() ? later.narrow(0, first, rows) : later;
                        torch::Tensor slot = outputs[head].narrow(0, first, rows);
                        const torch::Tensor weights = headWeights(scores, qs[head].narrow(0, first, rows), ks[head],
                                                                  mask, vs[head].scalar_type());
                        torch::mm_out(slot, weights, vs[head]);
                    }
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
        // Whole heads: the rows of one head all add to its dk and dv, block after block.
        const std::int64_t length = q.size(1);
        forEachHead(static_cast<std::int64_t>(qs.size()), 2, std::min(length, blockRows), k.size(1),
                    [&](std::int64_t i, std::vector<torch::Tensor>& scratch) {
                        for (std::int64_t first = 0; first < length; first += blockRows) {
                            const std::int64_t rows = std::min(blockRows, length - first);
                            torch::Tensor p = scratch[0].narrow(0, 0, rows);
                            torch::Tensor ds = scratch[1].narrow(0, 0, rows);
                            const torch::Tensor qi = qs[i].narrow(0, first, rows);
                            const torch::Tensor doi = dos[i].narrow(0, first, rows);
                            const torch::Tensor mask = later.defined() ? later.narrow(0, first, rows) : later;
                            const torch::Tensor pi = headWeights(p, qi, ks[i], mask, vs[i].scalar_type()).t();
                            product(ds, doi, vs[i].t());  // dp, replaced by ds in place
                            at::_softmax_backward_data_out(ds, ds, p, -1, torch::kFloat);
                            const torch::Tensor dsTyped = ds.to(qs[i].scalar_type());
                            torch::Tensor dqi = dqs[i].narrow(0, first, rows);
                            torch::mm_out(dqi, dsTyped, ks[i]);
                            if (first == 0) {
                                torch::mm_out(dvs[i], pi, doi);
                                torch::mm_out(dks[i], dsTyped.t(), qi);
                            } else {
                                dvs[i].addmm_(pi, doi);
                                dks[i].addmm_(dsTyped.t(), qi);
                            }
                        }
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
