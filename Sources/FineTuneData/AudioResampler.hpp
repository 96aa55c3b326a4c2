// Internal to this library: streaming conversion of mono samples at any rate to 16 kHz with
// libsoxr at its very-high-quality setting. Input at 16 kHz passes through untouched.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace FineTuneData {

class AudioResampler {
public:
    // Throws std::runtime_error with soxr's message when the converter can't be made.
    explicit AudioResampler(int inputRate);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    int inputRate() const { return inputRate_; }

    // Converts the next piece of input and appends what is ready to `output`.
    // Throws std::runtime_error with soxr's message on failure.
    void process(const float* input, std::size_t count, std::vector<float>& output);
    // Appends the rest held back by the filter; call once after the last input.
    void finish(std::vector<float>& output);

private:
    struct Converter;
    int inputRate_;
    std::unique_ptr<Converter> converter_;
};

}  // namespace FineTuneData
