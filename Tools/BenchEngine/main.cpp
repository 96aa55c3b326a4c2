// bench-engine: times the Whisper encoder on one 30-second window for the shape of the real base
// model (1280 wide, 32 encoder and 4 decoder layers, 128 mel bins, random weights) and prints its
// GFLOP/s next to the rate of a plain large 32-bit matrix product on the same machine.
//   bench-engine [--encoder-layers N] [--runs N]
#include "Platform/Numbers.hpp"
#include "QuillmarkCore/ArrayLibrary.hpp"
#include "QuillmarkCore/LogMelSpectrogram.hpp"
#include "QuillmarkCore/WhisperModel.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

using QuillmarkCore::WhisperConfiguration;

// Multiply-adds of the encoder's products (convolutions, projections, attention), counted as 2 FLOPs.
double encoderFlops(const WhisperConfiguration& c, double frames) {
    const double d = static_cast<double>(c.dModel);
    const double length = std::ceil(frames / 2);
    const double convolutions = 2 * frames * d * static_cast<double>(c.numMelBins) * 3 + 2 * length * d * d * 3;
    const double projections = 4 * 2 * length * d * d;
    const double attention = 2 * 2 * length * length * d;
    const double feedForward = 2 * 2 * length * d * static_cast<double>(c.encoderFfnDim);
    return convolutions + static_cast<double>(c.encoderLayers) * (projections + attention + feedForward);
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    WhisperConfiguration configuration{
        .dModel = 1280,
        .encoderLayers = 32,
        .encoderAttentionHeads = 20,
        .encoderFfnDim = 5120,
        .decoderLayers = 4,
        .decoderAttentionHeads = 20,
        .decoderFfnDim = 5120,
        .numMelBins = 128,
        .maxSourcePositions = 1500,
        .maxTargetPositions = 448,
        .vocabSize = 51866,
    };
    int runs = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const auto value = Platform::Numbers::parseInt(argv[i + 1]);
        if (!value || *value < 1 || (flag != "--encoder-layers" && flag != "--runs")) {
            std::fprintf(stderr, "usage: bench-engine [--encoder-layers N] [--runs N]\n");
            return 2;
        }
        if (flag == "--runs") {
            runs = static_cast<int>(*value);
        } else {
            configuration.encoderLayers = *value;
        }
    }

    const auto probe = QuillmarkCore::ArrayLibrary::prepare([](const std::string& line) {
        std::printf("%s\n", line.c_str());
    });
    const double productRate = QuillmarkCore::ArrayLibrary::matrixProductRate(2048, 3);
    std::printf("threads: %d\n", probe.threads);
    std::printf("matrix product 512 (start-up probe): %.1f GFLOP/s\n", probe.matrixProductRate);
    std::printf("matrix product 2048: %.1f GFLOP/s\n", productRate);

    const torch::NoGradGuard noGrad;
    auto start = std::chrono::steady_clock::now();
    QuillmarkCore::WhisperModel model(configuration);
    std::printf("model built (%lld encoder layers) in %.1f s\n", static_cast<long long>(configuration.encoderLayers),
                seconds(start));

    const QuillmarkCore::LogMelSpectrogram spectrogram(configuration.numMelBins);
    std::vector<float> samples(480000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0003f);
    }
    start = std::chrono::steady_clock::now();
    const torch::Tensor features = spectrogram(samples).unsqueeze(0);
    std::printf("log-mel spectrogram: %.3f s\n", seconds(start));

    const double flops = encoderFlops(configuration, 3000);
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        start = std::chrono::steady_clock::now();
        const torch::Tensor audio = model.body->encoder->forward(features);
        const double elapsed = seconds(start);
        best = std::min(best, elapsed);
        std::printf("encoder run %d: %.2f s, %.1f GFLOP/s\n", run + 1, elapsed, flops / elapsed / 1e9);
    }
    const double rate = flops / best / 1e9;
    std::printf("encoder, one 30 s window: %.2f s (%.0f GFLOP), %.1f GFLOP/s = %.0f %% of the matrix-product rate\n",
                best, flops / 1e9, rate, 100.0 * rate / productRate);
    return 0;
}
