// The reproducible random generator (SplitMix64) behind every random choice of a run, with each
// draw defined bit for bit so that the same seed gives the same splits, mixes, noise and training
// order on every machine. A plain value: copying it copies the sequence.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace FineTuneData {

class SeededRandom {
public:
    std::uint64_t state;

    // Every seed is valid, 0 included; the seed is used as it is.
    explicit SeededRandom(std::uint64_t seed) : state(seed) {}

    // The next SplitMix64 output.
    std::uint64_t next();

    // Uniform in [0, upperBound), upperBound >= 1: multiply-and-shift with rejection.
    std::uint64_t next(std::uint64_t upperBound);
    // The same in 32 bits, each try taking the low 32 bits of one output.
    std::uint32_t next(std::uint32_t upperBound);

    // Uniform integer in [0, count), count >= 1: the 64-bit bounded draw read as signed.
    std::int64_t integer(std::int64_t count);

    // Forward Fisher-Yates: count - 1 bounded draws, the first with bound count.
    template <typename T>
    void shuffle(std::vector<T>& list) {
        if (list.size() < 2) {
            return;
        }
        const auto count = static_cast<std::uint64_t>(list.size());
        for (std::uint64_t i = 0; i + 1 < count; ++i) {
            const std::uint64_t r = next(count - i);
            if (r != 0) {
                std::swap(list[i], list[i + r]);
            }
        }
    }

    // Uniform in [a, b) (a < b, b - a finite), 53 random bits; redrawn when rounding gives b.
    double doubleBelow(double a, double b);
    // Uniform in [a, b) in 32-bit floats, 24 random bits; redrawn when rounding gives b.
    float floatBelow(float a, float b);
    // Uniform in [a, b] (a <= b): a bounded draw over 2^53 + 1 steps, the last giving b.
    double doubleThrough(double a, double b);
    // The value doubleThrough gives for the bounded draw `step` in [0, 2^53].
    static double doubleThroughStep(double a, double b, std::uint64_t step);
    // Uniform in [a, b] in 32-bit floats: a 32-bit bounded draw over 2^24 + 1 steps.
    float floatThrough(float a, float b);
};

}  // namespace FineTuneData
