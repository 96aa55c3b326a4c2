// Run-time set-up of libtorch on the CPU: the thread count from the cores this process may use, and
// a short matrix-product probe that warns when products are slow. libtorch's products go through the
// system's libblas.so.3; when that is Debian's reference BLAS instead of OpenBLAS, everything runs
// 30-60 times slower, and the warning tells the user how to fix it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace QuillmarkCore::ArrayLibrary {

// Below this rate the probe's warning is logged. The reference BLAS reaches 2-5 GFLOP/s; OpenBLAS
// reaches well over 50 on a few cores, and stays above this even on a machine busy with other work.
constexpr double slowMatrixProductRate = 10.0;  // GFLOP/s

struct Probe {
    int threads = 0;                   // torch's thread count after the set-up
    double matrixProductRate = 0.0;    // GFLOP/s of the probe's 32-bit float product
};

// Sets torch's thread count to the number of cores this process may run on, then (once per
// process; later calls return the first result) times a short 32-bit float matrix product. When it
// runs below slowMatrixProductRate, logs one line beginning "warning: ". Blocks for well under a
// second with an optimised BLAS. Safe to call from several threads.
Probe prepare(const std::function<void(const std::string&)>& log);

// GFLOP/s of a square 32-bit float matrix product of the given size, the best of `repeats` timed
// runs after one warm-up run. For benchmarks and the probe.
double matrixProductRate(std::int64_t size, int repeats);

}  // namespace QuillmarkCore::ArrayLibrary
