// Benchmark of the speech runtime on a model with the shape of the real base model (1280 wide,
// 32 encoder and 4 decoder layers, 20 heads, 128 mel bins, a 51866-token table, random weights):
// writes the checkpoint and its template runtime into a work folder, opens the runtime and
// transcribes 60 s of speech-like audio. Prints the time opening took, the process's peak memory
// while opening next to what it holds right after, the encoder's time per window and its GFLOP/s
// next to a plain matrix product's, the decoder's milliseconds per token next to the time this
// machine needs to read the step's half-precision weights once, the real-time factor and the memory
// with the recognizer open. torch's thread count follows the cores the process may run on: run it
// under taskset for fewer.
//
// Usage: speech-runtime-bench [--encoder-layers N] [--decoder-layers N] [work folder]
//   The layer counts default to the base model's 32 and 4; fewer make a quicker run on a busy
//   machine (the per-layer figures stay comparable). The work folder defaults to a folder under the
//   temporary folder and keeps one runtime per shape for later runs.
#include <fmt/format.h>

#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <MakeTinyCheckpoint/TinyCheckpoint.hpp>
#include <Platform/Files.hpp>
#include <Platform/ProcessMemory.hpp>
#include <QuillmarkCore/ArrayLibrary.hpp>
#include <QuillmarkCore/Safetensors.hpp>
#include <SpeechRuntime/AudioEncoder.hpp>
#include <SpeechRuntime/ComputeThread.hpp>
#include <SpeechRuntime/DecoderSession.hpp>
#include <SpeechRuntime/GreedyChoice.hpp>
#include <SpeechRuntime/LoadedRuntime.hpp>
#include <SpeechRuntime/SpeechRecognizer.hpp>
#include <ToolArguments/ToolArguments.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Resident and peak memory of this process in MB.
std::pair<double, double> memoryMegabytes() {
    auto megabytes = [](std::string_view field) {
        return static_cast<double>(Platform::ProcessMemory::statusBytes(field).value_or(0)) / (1024.0 * 1024.0);
    };
    return {megabytes("VmRSS"), megabytes("VmHWM")};
}

void writeCheckpoint(const fs::path& folder, const QuillmarkCore::WhisperConfiguration& c) {
    MakeTinyCheckpoint::Options options;
    options.configuration = c;
    fs::create_directories(folder);
    Platform::Files::writeAtomically(folder / "tokenizer.json", MakeTinyCheckpoint::makeTokenizer(options).json);
    nlohmann::json config;
    QuillmarkCore::to_json(config, c);
    Platform::Files::writeAtomically(folder / "config.json", config.dump(2));
    torch::manual_seed(0);
    std::vector<torch::Tensor> keep;
    std::vector<QuillmarkCore::SafetensorsEntry> entries;
    for (const QuillmarkCore::CheckpointTensorShape& shape : QuillmarkCore::checkpointTensorShapes(c)) {
        torch::Tensor t =
            shape.name.ends_with("layer_norm.weight") ? torch::ones(shape.shape) : torch::randn(shape.shape) * 0.02;
        keep.push_back(t.to(torch::kHalf).contiguous());
        const auto* bytes = static_cast<const std::byte*>(keep.back().data_ptr());
        entries.push_back(
            {shape.name, "F16", shape.shape, std::span(bytes, static_cast<std::size_t>(keep.back().numel()) * 2)});
    }
    QuillmarkCore::writeSafetensors(folder / "model.safetensors", entries, {{"format", "pt"}});
}

std::vector<float> speechLikeAudio(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        const bool voiced = std::fmod(t, 1.6) < 1.1;  // 1.1 s of sound, 0.5 s pause
        samples[i] = voiced ? static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 140 * t) + 0.1 * noise(random))
                            : 1e-4f * noise(random);
    }
    return samples;
}

// Multiply-adds ×2 of one encoder window.
double encoderFlops(const QuillmarkCore::WhisperConfiguration& c) {
    const double d = static_cast<double>(c.dModel);
    const double frames = 3000;
    const double positions = 1500;
    const double conv = 2 * frames * c.numMelBins * 3 * d + 2 * positions * d * 3 * d;
    const double attention = 2 * positions * 4 * d * d + 2 * 2 * positions * positions * d;
    const double feedForward = 2 * 2 * positions * d * static_cast<double>(c.encoderFfnDim);
    return conv + static_cast<double>(c.encoderLayers) * (attention + feedForward);
}

// The weights a greedy step multiplies by: every decoder matrix but the cross-attention's keys and
// values (computed once per window), and the token table.
std::size_t stepWeightBytes(const SpeechRuntime::DecoderWeights& decoder) {
    std::size_t bytes = decoder.tokens.bytes();
    for (const SpeechRuntime::DecoderWeights::Layer& l : decoder.layers) {
        bytes += l.self.query.bytes() + l.self.key.bytes() + l.self.value.bytes() + l.self.output.bytes() +
                 l.cross.query.bytes() + l.cross.output.bytes() + l.fc1.bytes() + l.fc2.bytes();
    }
    return bytes;
}

// The 32-bit keys and values a greedy step attends to: every layer's cross-attention over the
// window's audio positions, and its self-attention over `positions` fed tokens.
double attentionCacheBytes(const QuillmarkCore::WhisperConfiguration& c, std::int64_t audioPositions,
                           std::size_t positions) {
    return static_cast<double>(c.decoderLayers) * 2 * static_cast<double>(c.dModel) *
           static_cast<double>(audioPositions + static_cast<std::int64_t>(positions)) * 4;
}

// Bytes per second at which torch's threads sum a 1 GiB array: the memory read rate that bounds a
// greedy step from below, as far as the step's reads miss the caches (on a processor whose last-level
// caches hold a good part of the step's 0.4 GB, it can beat this floor). The best of three runs.
double readRate(const torch::Tensor& values) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        values.sum().item<float>();
        best = std::min(best, secondsSince(start));
    }
    return static_cast<double>(values.numel() * 4) / best;
}

// The median of some figures and their range.
struct Spread {
    double median;
    double low;
    double high;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: speech-runtime-bench [--encoder-layers N] [--decoder-layers N] [work folder]\n"
                  "  --encoder-layers N  encoder layers, 1 to 64 (default 32, the base model's)\n"
                  "  --decoder-layers N  decoder layers, 1 to 64 (default 4)\n"
                  "  work folder         keeps one runtime per shape for later runs (default: a folder\n"
                  "                      under the temporary folder)\n",
         .valueOptions = {"--encoder-layers", "--decoder-layers"},
         .mostPositionals = 1});
    const std::int64_t encoderLayers = arguments.integer("--encoder-layers", 32, 1, 64);
    const std::int64_t decoderLayers = arguments.integer("--decoder-layers", 4, 1, 64);
    std::cout << std::unitbuf;
    auto log = [](const std::string& line) { std::cout << line << '\n'; };
    try {
        const fs::path folder = arguments.positional(0).value_or((fs::temp_directory_path() / "speech-runtime-bench").string());
        const QuillmarkCore::WhisperConfiguration c = MakeTinyCheckpoint::baseModelShape(encoderLayers, decoderLayers);
        std::cout << fmt::format("shape: 1280 wide, {} encoder and {} decoder layers\n", c.encoderLayers,
                                 c.decoderLayers);
        const fs::path work = folder / fmt::format("e{}-d{}", c.encoderLayers, c.decoderLayers);
        const fs::path checkpoint = work / "checkpoint";
        const fs::path runtime = work / "runtime";
        if (!fs::exists(runtime)) {
            fs::remove_all(work);
            auto start = Clock::now();
            writeCheckpoint(checkpoint, c);
            std::cout << fmt::format("checkpoint written in {:.1f} s\n", secondsSince(start));
            start = Clock::now();
            DarrowvaneCore::TemplateRuntimeGenerator::generate({checkpoint, runtime, 4, {}});
            std::cout << fmt::format("template runtime written in {:.1f} s\n", secondsSince(start));
        }
        const QuillmarkCore::ArrayLibrary::Probe probe = QuillmarkCore::ArrayLibrary::prepare(log);
        const double matrixRate = QuillmarkCore::ArrayLibrary::matrixProductRate(2048, 3);
        std::cout << fmt::format("torch threads: {}; plain fp32 matrix product (2048): {:.1f} GFLOP/s\n", probe.threads,
                                 matrixRate);

        // The peak is reset first, so it is the peak while opening, whatever ran before.
        const bool peakWhileOpening = Platform::ProcessMemory::resetPeak();
        const auto before = memoryMegabytes();
        auto start = Clock::now();
        std::shared_ptr<const SpeechRuntime::LoadedRuntime> loaded = SpeechRuntime::loadRuntime(runtime, runtime, {});
        const double loadSeconds = secondsSince(start);
        const auto after = memoryMegabytes();
        std::cout << fmt::format("opened in {:.1f} s: weights {:.0f} MB\n", loadSeconds,
                                 static_cast<double>(loaded->parameterBytes) / 1e6);
        std::cout << fmt::format("  process memory: {:.0f} MB before opening, {:.0f} MB right after\n", before.first,
                                 after.first);
        if (peakWhileOpening) {
            std::cout << fmt::format("  peak while opening: {:.0f} MB = {:.2f}x what it holds right after\n",
                                     after.second, after.second / after.first);
        } else {
            std::cout << fmt::format("  peak of the whole run so far: {:.0f} MB (this system does not let a process "
                                     "reset its peak)\n",
                                     after.second);
        }

        const std::vector<float> audio = speechLikeAudio(60.0);
        // On the runtime's compute thread, where transcription runs its forward passes.
        SpeechRuntime::ComputeThread::run([&] {
            const torch::Tensor features = (*loaded->logMel)(std::span(audio).first(480000));
            SpeechRuntime::encode(loaded->encoder, features);  // warm-up
            start = Clock::now();
            const torch::Tensor states = SpeechRuntime::encode(loaded->encoder, features);
            const double encoderSeconds = secondsSince(start);
            const double encoderRate = encoderFlops(c) / encoderSeconds / 1e9;
            std::cout << fmt::format(
                "encoder: {:.2f} s per 30 s window, {:.1f} GFLOP/s = {:.0f} % of the matrix product\n", encoderSeconds,
                encoderRate, 100 * encoderRate / matrixRate);

            const std::vector<std::int64_t> prompt{loaded->special.startOfTranscript, loaded->languageToken("ru"),
                                                   loaded->special.transcribe, loaded->special.noTimestamps};
            const torch::Tensor suppression = loaded->suppression.contiguous();
            const std::span<const float> suppressed(suppression.data_ptr<float>(),
                                                    static_cast<std::size_t>(suppression.numel()));
            // Rounds of 100 greedy steps, each on a fresh session as a window starts one. This machine's
            // read rate is measured just before each round, as it can move by half from one minute to the
            // next, and each round is set against its own floor; the medians are printed with their range.
            const int steps = 100;
            const double weightBytes = static_cast<double>(stepWeightBytes(loaded->decoder));
            const double cacheBytes = attentionCacheBytes(c, states.size(0), prompt.size() + steps / 2);
            const torch::Tensor gibibyte = torch::ones({std::int64_t{1} << 28});
            std::vector<double> milliseconds;
            std::vector<double> rates;
            std::vector<double> overWeights;
            std::vector<double> overAll;
            for (int round = 0; round < 7; ++round) {
                const double rate = readRate(gibibyte);
                SpeechRuntime::DecoderSession session(loaded->decoder, states, 300, {});
                torch::Tensor logits = session.feed(prompt, true);
                start = Clock::now();
                for (int i = 0; i < steps; ++i) {
                    const std::int64_t token =
                        SpeechRuntime::chooseGreedy(std::span(logits.data_ptr<float>(), suppressed.size()), suppressed).token;
                    logits = session.feed(std::span(&token, 1), true);
                }
                const double step = 1000 * secondsSince(start) / steps;
                milliseconds.push_back(step);
                rates.push_back(rate / 1e9);
                overWeights.push_back(step / (1000 * weightBytes / rate));
                overAll.push_back(step / (1000 * (weightBytes + cacheBytes) / rate));
            }
            const Spread step = spread(milliseconds);
            const Spread rate = spread(rates);
            const Spread weights = spread(overWeights);
            const Spread all = spread(overAll);
            std::cout << fmt::format("decoder: {:.1f} ms per token (batch 1, cached; median of {} rounds of {} steps, "
                                     "{:.1f} to {:.1f})\n",
                                     step.median, milliseconds.size(), steps, step.low, step.high);
            std::cout << fmt::format("  this machine's read rate before each round: {:.0f} GB/s ({:.0f} to {:.0f})\n",
                                     rate.median, rate.low, rate.high);
            std::cout << fmt::format(
                "  a step reads {:.0f} MB of half-precision weights: {:.1f} ms at the median rate; "
                "each round took {:.2f}x its own floor ({:.2f} to {:.2f})\n",
                weightBytes / 1e6, weightBytes / rate.median / 1e6, weights.median, weights.low, weights.high);
            std::cout << fmt::format(
                "  with the {:.0f} MB of attention keys and values it also reads: {:.1f} ms; {:.2f}x ({:.2f} to {:.2f})\n",
                cacheBytes / 1e6, (weightBytes + cacheBytes) / rate.median / 1e6, all.median, all.low, all.high);
        });
        loaded.reset();

        SpeechRuntime::RecognizerConfiguration configuration;
        configuration.modelFolder = runtime;
        const SpeechRuntime::SpeechRecognizer recognizer(configuration);
        SpeechRuntime::DecodingOptions options;
        options.wordTimestamps = true;
        start = Clock::now();
        const auto results = recognizer.transcribe(audio, options);
        const double total = secondsSince(start);
        std::size_t tokens = 0;
        for (const auto& result : results) {
            for (const auto& segment : result.segments) {
                tokens += segment.tokens.size();
            }
        }
        std::cout << fmt::format("60 s of audio: {} windows, {} tokens, {:.1f} s, real-time factor {:.2f}\n",
                                 results.size(), tokens, total, total / 60.0);
        std::cout << fmt::format("process memory with the recognizer open: {:.0f} MB, peak {:.0f} MB\n",
                                 memoryMegabytes().first, memoryMegabytes().second);
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
