// Times the palettization of one weight matrix of the large model's shape (1280 x 5120, normally
// distributed like trained weights) at 4 and at 8 bits, and prints the seconds per run.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "DarrowvaneCore/Palettizer.hpp"
#include "ToolArguments/ToolArguments.hpp"

using Platform::Float16;
namespace Half = Platform::Half;

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: palettizer-benchmark   (times a 1280 x 5120 weight matrix at 4 and at 8 bits)\n"});
    using namespace DarrowvaneCore;
    constexpr std::size_t rows = 1280;
    constexpr std::size_t columns = 5120;
    std::mt19937_64 random(20261109);
    std::normal_distribution<double> normal(0.0, 0.02);
    std::vector<Float16> values(rows * columns);
    for (Float16& value : values) {
        value = Half::fromDouble(normal(random));
    }
    std::printf("palettize %zu x %zu half-precision values\n", rows, columns);
    for (const int nbits : {4, 8}) {
        const auto start = std::chrono::steady_clock::now();
        const Palettizer::Result result = Palettizer::palettize(values, nbits);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%d bits: %.3f s (%zu index bytes)\n", nbits, elapsed.count(), result.indices.size());
    }
    return 0;
}
