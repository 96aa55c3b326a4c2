// The Whisper encoder's input: the log-mel spectrogram of a fixed 30-second window of 16 kHz mono
// samples, 3000 frames of `mels` bands (periodic Hann window of 400, hop 160, Slaney mel filters,
// log10 with a floor of 1e-10, 8 decades of dynamic range below the loudest value, then (x + 4) / 4).
//
// The tensors it returns are libtorch tensors: callers include <torch/torch.h>. The instance is
// immutable after construction and may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace at {
class Tensor;
}

namespace QuillmarkCore {

class LogMelSpectrogram {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t windowSamples = 480000;  // 30 s
    static constexpr std::int64_t fftLength = 400;
    static constexpr std::int64_t bins = 201;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t frames = 3000;

    // Builds the filter bank, the window and the frame index table for `mels` bands (mels >= 1;
    // throws std::invalid_argument otherwise).
    explicit LogMelSpectrogram(std::int64_t mels);
    ~LogMelSpectrogram();
    LogMelSpectrogram(LogMelSpectrogram&&) noexcept;
    LogMelSpectrogram& operator=(LogMelSpectrogram&&) noexcept;

    // The log-mel spectrogram of the first 30 s of the samples (zero-padded when shorter):
    // [3000, mels], 32-bit float. Blocks while it computes.
    at::Tensor operator()(std::span<const float> samples) const;

    std::int64_t mels() const;
    at::Tensor filters() const;       // [201, mels] float: row k is FFT bin k, column j mel band j
    at::Tensor window() const;        // [400] float: 0.5 - 0.5 cos(2πi / 400)
    at::Tensor frameIndices() const;  // [3001, 400] int32: row t holds t × 160 ... t × 160 + 399

    // The filter bank as 201 × mels floats, bin-major: band j at bin k is at j + mels × k.
    static std::vector<float> melFilters(std::int64_t mels);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QuillmarkCore
