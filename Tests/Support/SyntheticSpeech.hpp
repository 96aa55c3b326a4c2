// Speech-like test audio at 16 kHz: bursts of shaped noise with a voiced hum, separated by quiet
// gaps with a faint noise floor, built from a seed so every test sees the same samples.
#pragma once

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <numbers>
#include <vector>

namespace SyntheticSpeech {

struct Burst {
    double start;  // seconds
    double end;    // seconds
};

class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    float next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<float>(static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0);
    }

private:
    std::uint64_t state_;
};

// `seconds` of audio with the given bursts; outside them a noise floor of amplitude 1e-4.
inline std::vector<float> render(double seconds, const std::vector<Burst>& bursts, std::uint64_t seed = 7) {
    const auto count = static_cast<std::size_t>(std::llround(seconds * 16000));
    std::vector<float> samples(count);
    Noise noise(seed);
    for (float& s : samples) {
        s = 1e-4f * noise.next();
    }
    for (const Burst& burst : bursts) {
        const auto begin = static_cast<std::size_t>(std::llround(burst.start * 16000));
        const auto end = std::min(count, static_cast<std::size_t>(std::llround(burst.end * 16000)));
        for (std::size_t i = begin; i < end; ++i) {
            const double t = static_cast<double>(i - begin) / 16000;
            const double length = static_cast<double>(end - begin) / 16000;
            // Short fades, a syllable-rate wobble and a 140 Hz hum under the noise.
            const double fade = std::min({1.0, t / 0.01, (length - t) / 0.01});
            const double wobble = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
            const double hum = std::sin(2 * std::numbers::pi * 140 * t);
            samples[i] = static_cast<float>(fade * wobble * (0.15 * noise.next() + 0.2 * hum));
        }
    }
    return samples;
}

// Bursts of varying length (0.6 to 1.7 s) separated by `gap` seconds, filling `seconds`.
inline std::vector<Burst> regularBursts(double seconds, double gap, double firstStart = 0.3) {
    std::vector<Burst> bursts;
    double t = firstStart;
    int k = 0;
    while (true) {
        const double length = 0.6 + 0.1 * static_cast<double>((k * 7) % 12);
        if (t + length > seconds - 0.2) {
            break;
        }
        bursts.push_back({t, t + length});
        t += length + gap;
        ++k;
    }
    return bursts;
}

}  // namespace SyntheticSpeech
