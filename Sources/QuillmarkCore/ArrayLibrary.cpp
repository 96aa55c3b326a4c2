/*
 * Sets libtorch's thread count and measures how fast it multiplies matrices. prepare runs its
 * set-up only once per process through call_once. It keeps the result in a static Probe, which
 * every later call returns. matrixProductRate does the timing and can also be called on its own.
 */
#include "QuillmarkCore/ArrayLibrary.hpp"

#include "Platform/Numbers.hpp"
#include "Platform/UsableCores.hpp"

#include <algorithm>

#include <chrono>
#include <mutex>

namespace QuillmarkCore::ArrayLibrary {

double matrixProductRate(std::int64_t size, int repeats) {
    const torch::NoGradGuard noGrad;
    const torch::Tensor a = torch::rand({size, size});
    const torch::Tensor b = torch::rand({size, size});
    // An untimed warm-up product, so that one-off start-up costs stay out of the timed runs.
    torch::Tensor c = torch::matmul(a, b);
    double best = 0.0;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        c = torch::matmul(a, b);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        // A size×size product takes size³ multiply-adds, counted as 2·size³ operations. For 1024
        // that is about 2.15e9, so a run of 0.1 s scores about 21.5 GFLOP/s.
        const double flops = 2.0 * static_cast<double>(size) * static_cast<double>(size) * static_cast<double>(size);
        // Keeps the best run, and the 1e-9 floor keeps the division away from zero. With repeats
        // of 0 or less the result is 0.
        best = std::max(best, flops / std::max(seconds.count(), 1e-9) / 1e9);
    }
    return best;
}

Probe prepare(const std::function<void(const std::string&)>& log) {
    static std::once_flag once;
    static Probe probe;
    // Only the first caller's log is ever used; the log functions passed by later callers are
    // never called.
    std::call_once(once, [&] {
        torch::set_num_threads(Platform::usableCores());
        // Reads back the count torch actually uses, which is the number the probe reports.
        probe.threads = torch::get_num_threads();
        probe.matrixProductRate = matrixProductRate(1024, 2);
        // Without a log function, a slow rate is recorded in the probe but not reported.
        if (probe.matrixProductRate < slowMatrixProductRate && log) {
            log("warning: 32-bit matrix products run at only " + Platform::Numbers::fixed(probe.matrixProductRate, 1) +
                " GFLOP/s on " + std::to_string(probe.threads) +
                " threads, so training and transcription will be very slow. libtorch is probably using the reference "
                "BLAS: install libopenblas0-openmp and select it as the libblas.so.3 alternative "
                "(scripts/install-packages does both).");
        }
    });
    return probe;
}

}  // namespace QuillmarkCore::ArrayLibrary
