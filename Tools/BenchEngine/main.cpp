// bench-engine: times the Whisper encoder on one 30-second window for the shape of the real base
// model (1280 wide, 32 encoder and 4 decoder layers, 128 mel bins, random weights) and prints its
// GFLOP/s next to the rate of a plain large 32-bit matrix product on the same machine. With
// --train-batch N it then differentiates the encoder once on N windows, the way adapter training
// does (frozen weights, the gradient running back through every layer to the input), with the
// encoder layers recomputed in the backward pass unless --recompute 0, and prints the time and the
// process's peak resident memory during that step.
//   bench-engine [--encoder-layers N] [--runs N] [--train-batch N] [--recompute 0|1]
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/ProcessMemory.hpp"
#include "QuillmarkCore/ArrayLibrary.hpp"
#include "QuillmarkCore/LogMelSpectrogram.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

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

// The process's peak resident memory in GB, 0 when unknown.
double peakResidentGigabytes() {
    return static_cast<double>(Platform::ProcessMemory::peakBytes().value_or(0)) / 1e9;
}

void trainingStep(QuillmarkCore::WhisperModel& model, const torch::Tensor& window, std::int64_t batch, bool recompute) {
    for (auto& parameter : model.parameters()) {
        parameter.requires_grad_(false);
    }
    QuillmarkCore::TrainingMemory memory;
    memory.recomputedEncoderLayers = recompute ? model.configuration.encoderLayers : 0;
    model.setTrainingMemory(memory);
    const torch::Tensor features = window.expand({batch, window.size(1), window.size(2)}).clone().requires_grad_(true);
    Platform::ProcessMemory::resetPeak();
    const double before = peakResidentGigabytes();
    const auto start = std::chrono::steady_clock::now();
    const torch::Tensor audio = model.body->encoder->forward(features);
    const double forward = seconds(start);
    audio.pow(2).mean().backward();
    std::printf("training step, encoder, batch %lld, layers %s: forward %.1f s, backward %.1f s; "
                "peak resident memory %.2f GB (%.2f GB before the step)\n",
                static_cast<long long>(batch), recompute ? "recomputed" : "kept", forward, seconds(start) - forward,
                peakResidentGigabytes(), before);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: bench-engine [--encoder-layers N] [--runs N] [--train-batch N] [--recompute 0|1]\n",
         .valueOptions = {"--encoder-layers", "--runs", "--train-batch", "--recompute"}});
    WhisperConfiguration configuration = MakeTinyCheckpoint::baseModelShape();
    configuration.encoderLayers = arguments.integer("--encoder-layers", configuration.encoderLayers, 1);
    const int runs = static_cast<int>(arguments.integer("--runs", 2, 1, std::numeric_limits<int>::max()));
    const std::int64_t trainBatch = arguments.integer("--train-batch", 0, 1);
    const bool recompute = arguments.integer("--recompute", 1, 0, 1) != 0;

    const auto probe = QuillmarkCore::ArrayLibrary::prepare([](const std::string& line) {
        std::printf("%s\n", line.c_str());
    });
    const double productRate = QuillmarkCore::ArrayLibrary::matrixProductRate(2048, 3);
    std::printf("threads: %d\n", probe.threads);
    std::printf("matrix product 512 (start-up probe): %.1f GFLOP/s\n", probe.matrixProductRate);
    std::printf("matrix product 2048: %.1f GFLOP/s\n", productRate);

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
        const c10::InferenceMode inference;
        start = std::chrono::steady_clock::now();
        const torch::Tensor audio = model.body->encoder->forward(features);
        const double elapsed = seconds(start);
        best = std::min(best, elapsed);
        std::printf("encoder run %d: %.2f s, %.1f GFLOP/s\n", run + 1, elapsed, flops / elapsed / 1e9);
    }
    const double rate = flops / best / 1e9;
    std::printf("encoder, one 30 s window: %.2f s (%.0f GFLOP), %.1f GFLOP/s = %.0f %% of the matrix-product rate\n",
                best, flops / 1e9, rate, 100.0 * rate / productRate);
    if (trainBatch > 0) {
        trainingStep(model, features, trainBatch, recompute);
    }
    return 0;
}
