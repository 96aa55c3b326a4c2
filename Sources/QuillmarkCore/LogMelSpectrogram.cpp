/*
 * Computes the log-mel features. The constructor builds the filter bank, the Hann window and a
 * table of frame sample offsets once. operator() pads the samples, gathers all 3001 frames at once
 * through that table, windows them and takes the real FFT. It keeps 3000 frames of power, projects
 * them onto the mel bands and compresses them with log10. Impl holds these tensors behind a
 * pointer, so the header only forward-declares the tensor type, and nothing changes them after
 * construction.
 */
#include "QuillmarkCore/LogMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace QuillmarkCore {
namespace {

// Half a frame on each side, so frame t is centred on sample t × 160.
constexpr std::int64_t padding = LogMelSpectrogram::fftLength / 2;
// One extra frame is analysed and dropped later. The last frame starts at 3000 × 160 = 480000 and
// ends at 480399, which is the last index of the 480400 padded samples.
constexpr std::int64_t analysisFrames = LogMelSpectrogram::frames + 1;

// The Slaney mel scale: linear below 1000 Hz, logarithmic above.
constexpr double melStep = 0.06875177742094912;  // ln(6.4) / 27
// The filter edges are spaced evenly in mel from 0 up to this value, so the top edge lands at 8000
// Hz.
constexpr double topMel = 45.245640471924965;    // the mel value of 8000 Hz

// Both branches meet at mel 15: 15 × 200 / 3 = 1000 Hz, and 1000 × e⁰ = 1000 Hz.
double melToHertz(double mel) { return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * melStep); }

// The 30-second window with 200 reflected samples on each side (edge samples not repeated).
std::vector<float> paddedWindow(std::span<const float> samples) {
    const auto n = static_cast<std::size_t>(LogMelSpectrogram::windowSamples);
    const auto pad = static_cast<std::size_t>(padding);
    std::vector<float> padded(n + 2 * pad, 0.0f);
    // Samples past 480000 are ignored. A shorter input leaves zeros, and the right-hand reflection
    // then mirrors those zeros.
    std::copy_n(samples.begin(), std::min(samples.size(), n), padded.begin() + static_cast<std::ptrdiff_t>(pad));
    for (std::size_t i = 1; i <= pad; ++i) {
        // Sample 0 sits at index 200, so index 199 takes sample 1, index 198 takes sample 2, and
        // so on; the edge sample itself is not repeated.
        padded[pad - i] = padded[pad + i];
        padded[pad + n - 1 + i] = padded[pad + n - 1 - i];
    }
    return padded;
}

}  // namespace

struct LogMelSpectrogram::Impl {
    std::int64_t mels;
    torch::Tensor filters;
    torch::Tensor window;
    torch::Tensor frameIndices;
};

std::vector<float> LogMelSpectrogram::melFilters(std::int64_t mels) {
    if (mels < 1) {
        throw std::invalid_argument("The spectrogram needs at least one mel band.");
    }
    // mels + 2 edges give each band j a triangle that starts at edge j, peaks at edge j + 1 and
    // ends at edge j + 2.
    std::vector<double> edges(static_cast<std::size_t>(mels + 2));
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = melToHertz(0.0 + static_cast<double>(i) * topMel / static_cast<double>(mels + 1));
    }
    std::vector<float> values(static_cast<std::size_t>(bins * mels));
    for (std::int64_t j = 0; j < mels; ++j) {
        const double a = edges[static_cast<std::size_t>(j)];
        const double b = edges[static_cast<std::size_t>(j + 1)];
        const double c = edges[static_cast<std::size_t>(j + 2)];
        for (std::int64_t k = 0; k < bins; ++k) {
            // Bin k lies at k × 40 Hz (16000 / 400), so bin 200 is 8000 Hz.
            const double f = static_cast<double>(k) * 8000.0 / 200.0;
            const double rising = (f - a) / (b - a);
            const double falling = (c - f) / (c - b);
            double weight = std::min(rising, falling);
            // Outside the triangle the weight is negative and becomes 0. A NaN, which a zero-width
            // side could produce, also counts as 0.
            weight = std::isnan(weight) ? 0.0 : std::max(0.0, weight);
            // Scaling by 2 / (c − a) gives every triangle the same area, however wide it is.
            values[static_cast<std::size_t>(j + mels * k)] = static_cast<float>(weight * 2.0 / (c - a));
        }
    }
    return values;
}

LogMelSpectrogram::LogMelSpectrogram(std::int64_t mels) : impl_(std::make_unique<Impl>()) {
    impl_->mels = mels;
    auto filterValues = melFilters(mels);
    // The clone is needed because from_blob only borrows filterValues, which dies at the end of
    // the constructor.
    impl_->filters = torch::from_blob(filterValues.data(), {bins, mels}, torch::kFloat).clone();

    std::vector<float> window(static_cast<std::size_t>(fftLength));
    for (std::int64_t i = 0; i < fftLength; ++i) {
        // Dividing by 400 rather than 399 makes the window periodic.
        window[static_cast<std::size_t>(i)] = static_cast<float>(
            0.5 - std::cos(static_cast<double>(i) * 2.0 * std::numbers::pi / static_cast<double>(fftLength)) * 0.5);
    }
    impl_->window = torch::from_blob(window.data(), {fftLength}, torch::kFloat).clone();

    // A [3001, 1] column times 160 plus a [1, 400] row broadcasts to [3001, 400].
    impl_->frameIndices = (torch::arange(analysisFrames, torch::kInt).unsqueeze(1) * static_cast<int>(hop) +
                           torch::arange(fftLength, torch::kInt).unsqueeze(0))
                              .contiguous();
}

LogMelSpectrogram::~LogMelSpectrogram() = default;
LogMelSpectrogram::LogMelSpectrogram(LogMelSpectrogram&&) noexcept = default;
LogMelSpectrogram& LogMelSpectrogram::operator=(LogMelSpectrogram&&) noexcept = default;

at::Tensor LogMelSpectrogram::operator()(std::span<const float> samples) const {
    const torch::NoGradGuard noGrad;
    std::vector<float> padded = paddedWindow(samples);
    // The tensor borrows padded. index_select copies the data out, so nothing returned refers to
    // this local vector.
    const torch::Tensor signal =
        torch::from_blob(padded.data(), {static_cast<std::int64_t>(padded.size())}, torch::kFloat);
    const torch::Tensor framed =
        signal.index_select(0, impl_->frameIndices.flatten()).view({analysisFrames, fftLength});
    const torch::Tensor spectrum = torch::fft::rfft(framed * impl_->window, c10::nullopt, -1);
    // rfft of 400 samples gives 201 bins. The slice drops the extra frame 3000.
    const torch::Tensor power = spectrum.abs().square().slice(0, 0, frames);
    torch::Tensor logMel = torch::matmul(power, impl_->filters).clamp_min(1e-10).log10();
    // Each window is floored 8 decades below its own maximum. Example: with a maximum of 2, any
    // value below −6 is raised to −6.
    logMel = torch::maximum(logMel, logMel.max() - 8.0);
    // Example: −6 becomes −0.5 and 2 becomes 1.5.
    return (logMel + 4.0) / 4.0;
}

std::int64_t LogMelSpectrogram::mels() const { return impl_->mels; }
at::Tensor LogMelSpectrogram::filters() const { return impl_->filters; }
at::Tensor LogMelSpectrogram::window() const { return impl_->window; }
at::Tensor LogMelSpectrogram::frameIndices() const { return impl_->frameIndices; }

}  // namespace QuillmarkCore
