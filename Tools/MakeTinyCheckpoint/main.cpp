// make-tiny-checkpoint: writes a small Whisper checkpoint folder (config.json, model.safetensors
// with seeded random weights, tokenizer.json with Whisper's special tokens) for tests and demos.
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"

#include "Platform/Numbers.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage =
    "usage: make-tiny-checkpoint OUTPUT_FOLDER [options]\n"
    "  --seed N              random seed of the weights (default 0)\n"
    "  --dtype F16|F32       element type of model.safetensors (default F16)\n"
    "  --d-model N           hidden width (default 1280)\n"
    "  --mels N              mel bins of the input (default 128)\n"
    "  --encoder-layers N    (default 1)\n"
    "  --decoder-layers N    (default 1)\n"
    "  --heads N             attention heads of encoder and decoder (default 20)\n"
    "  --ffn N               feed-forward width of encoder and decoder (default 1280)\n"
    "  --source-positions N  rows of the encoder position table (default 1500)\n"
    "  --target-positions N  rows of the decoder position table (default 448)\n"
    "  --merges N            BPE merges learned from the built-in text (default 200)\n"
    "  --token-rows N        rows of the token table when more than the vocabulary (the real model: 51866)\n"
    "  --no-timestamps       leave out the timestamp tokens <|0.00|> ... <|30.00|>\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]).starts_with("-")) {
        std::fputs(usage, stderr);
        return 2;
    }
    MakeTinyCheckpoint::Options options;
    auto& c = options.configuration;
    for (int i = 2; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--no-timestamps") {
            options.timestamps = false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "The option %s needs a value.\n%s", argv[i], usage);
            return 2;
        }
        const std::string_view value = argv[++i];
        if (flag == "--dtype") {
            options.dtype = std::string(value);
            continue;
        }
        const auto number = Platform::Numbers::parseInt(value);
        if (!number || *number < 0) {
            std::fprintf(stderr, "The value of %s must be a whole number of 0 or more.\n", argv[i - 1]);
            return 2;
        }
        if (flag == "--seed") {
            options.seed = static_cast<std::uint64_t>(*number);
        } else if (flag == "--d-model") {
            c.dModel = *number;
        } else if (flag == "--mels") {
            c.numMelBins = *number;
        } else if (flag == "--encoder-layers") {
            c.encoderLayers = *number;
        } else if (flag == "--decoder-layers") {
            c.decoderLayers = *number;
        } else if (flag == "--heads") {
            c.encoderAttentionHeads = c.decoderAttentionHeads = *number;
        } else if (flag == "--ffn") {
            c.encoderFfnDim = c.decoderFfnDim = *number;
        } else if (flag == "--source-positions") {
            c.maxSourcePositions = *number;
        } else if (flag == "--target-positions") {
            c.maxTargetPositions = *number;
        } else if (flag == "--token-rows") {
            options.tokenRows = *number;
        } else if (flag == "--merges") {
            options.merges = static_cast<int>(*number);
        } else {
            std::fprintf(stderr, "Unknown option %s.\n%s", argv[i - 1], usage);
            return 2;
        }
    }
    try {
        const auto written = MakeTinyCheckpoint::write(argv[1], options);
        std::printf("wrote %s: d_model %lld, %lld+%lld layers, %lld mel bins, vocabulary %lld, %s\n", argv[1],
                    static_cast<long long>(written.dModel), static_cast<long long>(written.encoderLayers),
                    static_cast<long long>(written.decoderLayers), static_cast<long long>(written.numMelBins),
                    static_cast<long long>(written.vocabSize), options.dtype.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
