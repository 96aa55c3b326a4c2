// bench-lora: times the forward and backward pass of adapted projections in training mode (rank 32,
// dropout 0.05) on one encoder shape of the real base model at batch 4 (1500 positions; an attention
// projection 1280 → 1280 or fc2 5120 → 1280), and prints the process's peak resident memory, which
// the autograd graph held between the two passes dominates. The variant "engine" is the engine's
// adapter; "plain" is the same branch left to plain autograd (libtorch's dropout and two products),
// which keeps a mask and a masked input per adapter. Run each variant in its own process, with
// MALLOC_MMAP_THRESHOLD_=1048576 in the environment for steady figures: glibc otherwise raises its
// mmap threshold above the ~30 MB tensors of these shapes and the freed heap inflates the peak.
//   bench-lora [--variant engine|plain] [--shape attention|fc2] [--adapters N] [--runs N] [--threads N]
#include "QuillmarkCore/ArrayLibrary.hpp"
#include "QuillmarkCore/EngineRandom.hpp"
#include "QuillmarkCore/LoRA.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>

namespace {

using QuillmarkCore::LoRALinear;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The adapter branch as plain autograd builds it: mask and masked input are kept for the backward pass.
torch::Tensor plainForward(LoRALinear& adapter, const torch::Tensor& x) {
    const torch::Tensor t = torch::dropout(x, adapter.dropout, true);
    return adapter.Linear::forward(x) + adapter.scale * torch::matmul(torch::matmul(t, adapter.loraA), adapter.loraB);
}

struct Figures {
    double forward = 1e30;   // seconds per adapter, best run
    double backward = 1e30;  // seconds per adapter, best run
};

// `count` adapters of one projection applied to the same input, summed, then one backward pass.
template <typename Forward>
Figures measure(std::int64_t in, std::int64_t out, int count, int runs, Forward forward) {
    std::vector<std::shared_ptr<LoRALinear>> adapters;
    for (int i = 0; i < count; ++i) {
        const QuillmarkCore::Linear linear(in, out, true);
        adapters.push_back(
            std::make_shared<LoRALinear>(linear, 32, 64.0F, 0.05F, QuillmarkCore::makeEngineGenerator(i)));
        adapters.back()->weight.requires_grad_(false);
        adapters.back()->bias.requires_grad_(false);
        adapters.back()->train();
    }
    Figures best;
    for (int run = 0; run < runs; ++run) {
        const torch::Tensor x = torch::randn({4, 1500, in}).requires_grad_(true);
        auto start = std::chrono::steady_clock::now();
        torch::Tensor total = torch::zeros({4, 1500, out});
        for (auto& adapter : adapters) {
            total = total + forward(*adapter, x);
        }
        best.forward = std::min(best.forward, seconds(start) / count);
        start = std::chrono::steady_clock::now();
        total.sum().backward();
        best.backward = std::min(best.backward, seconds(start) / count);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: bench-lora [--variant engine|plain] [--shape attention|fc2] [--adapters N] [--runs N]\n"
                  "                  [--threads N]\n",
         .valueOptions = {"--variant", "--shape", "--adapters", "--runs", "--threads"}});
    const std::string variant = arguments.choice("--variant", "engine", {"engine", "plain"});
    const std::string shape = arguments.choice("--shape", "attention", {"attention", "fc2"});
    constexpr std::int64_t most = std::numeric_limits<int>::max();
    const int count = static_cast<int>(arguments.integer("--adapters", 4, 1, most));
    const int runs = static_cast<int>(arguments.integer("--runs", 3, 1, most));
    const int threads = static_cast<int>(arguments.integer("--threads", 0, 1, most));
    const auto probe = QuillmarkCore::ArrayLibrary::prepare([](const std::string& line) { std::puts(line.c_str()); });
    if (threads > 0) {
        torch::set_num_threads(threads);
    }
    const std::int64_t in = shape == "fc2" ? 5120 : 1280;
    const std::int64_t out = 1280;

    const torch::Tensor x = torch::randn({4, 1500, in});
    const torch::Tensor w = torch::randn({out, in});
    torch::matmul(x, w.t());
    auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        torch::matmul(x, w.t());
    }
    const double product = seconds(start) / runs;
    const double peakBefore = peakResidentBytes();

    const Figures figures = variant == "plain"
                                ? measure(in, out, count, runs, plainForward)
                                : measure(in, out, count, runs, [](LoRALinear& adapter, const torch::Tensor& input) {
                                      return adapter.forward(input);
                                  });
    std::printf("%s adapter, %s [4, 1500, %ld] -> %ld, %d adapters, %d threads (matrix products %.1f GFLOP/s)\n",
                variant.c_str(), shape.c_str(), static_cast<long>(in), static_cast<long>(out), count,
                torch::get_num_threads(), probe.matrixProductRate);
    std::printf(
        "  frozen product %.3f s; per adapter: forward %.3f s, backward %.3f s; peak memory %.2f GB, %.2f GB before "
        "the adapters\n",
        product, figures.forward, figures.backward, peakResidentBytes() / 1e9, peakBefore / 1e9);
}
