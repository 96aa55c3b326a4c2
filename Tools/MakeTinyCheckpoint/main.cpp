// make-tiny-checkpoint: writes a small Whisper checkpoint folder (config.json, model.safetensors
// with seeded random weights, tokenizer.json with Whisper's special tokens) for tests and demos.
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"

#include "ToolArguments/ToolArguments.hpp"

#include <cstdio>
#include <exception>
#include <limits>
#include <string>

namespace {

// The defaults written in this text are separate from the defaults the code uses, which come from
// the fields of MakeTinyCheckpoint::Options; a change to one must be made in the other by hand.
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
    // Exactly one positional argument is allowed, so `positionals()[0]` below always exists and is
    // the output folder.
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = usage,
         .valueOptions = {"--seed", "--dtype", "--d-model", "--mels", "--encoder-layers", "--decoder-layers", "--heads",
                          "--ffn", "--source-positions", "--target-positions", "--merges", "--token-rows"},
         .flags = {"--no-timestamps"},
         .fewestPositionals = 1,
         .mostPositionals = 1});
    MakeTinyCheckpoint::Options options;
    // The seed is read as a signed integer with 0 as its lowest value and then cast, so the cast
    // never sees a negative number.
    options.seed = static_cast<std::uint64_t>(arguments.integer("--seed", 0, 0));
    options.dtype = arguments.choice("--dtype", options.dtype, {"F16", "F32"});
    auto& c = options.configuration;
    c.dModel = arguments.integer("--d-model", c.dModel, 0);
    c.numMelBins = arguments.integer("--mels", c.numMelBins, 0);
    c.encoderLayers = arguments.integer("--encoder-layers", c.encoderLayers, 0);
    c.decoderLayers = arguments.integer("--decoder-layers", c.decoderLayers, 0);
    // One `--heads` value sets both the encoder and the decoder. Its default is the encoder's
    // field, so a differing decoder default is overwritten even when the option is absent. The
    // same holds for `--ffn` below.
    c.encoderAttentionHeads = c.decoderAttentionHeads = arguments.integer("--heads", c.encoderAttentionHeads, 0);
    c.encoderFfnDim = c.decoderFfnDim = arguments.integer("--ffn", c.encoderFfnDim, 0);
    c.maxSourcePositions = arguments.integer("--source-positions", c.maxSourcePositions, 0);
    c.maxTargetPositions = arguments.integer("--target-positions", c.maxTargetPositions, 0);
    // The upper bound of `int` max is passed so that the cast to `int` cannot overflow.
    options.merges =
        static_cast<int>(arguments.integer("--merges", options.merges, 0, std::numeric_limits<int>::max()));
    options.tokenRows = arguments.integer("--token-rows", options.tokenRows, 0);
    options.timestamps = !arguments.given("--no-timestamps");
    const std::string& folder = arguments.positionals()[0];
    try {
        // The summary is printed from the configuration that `write` returns. The vocabulary size
        // is not set from the arguments here.
        const auto written = MakeTinyCheckpoint::write(folder, options);
        std::printf("wrote %s: d_model %lld, %lld+%lld layers, %lld mel bins, vocabulary %lld, %s\n", folder.c_str(),
                    static_cast<long long>(written.dModel), static_cast<long long>(written.encoderLayers),
                    static_cast<long long>(written.decoderLayers), static_cast<long long>(written.numMelBins),
                    static_cast<long long>(written.vocabSize), options.dtype.c_str());
    } catch (const std::exception& e) {
        // Any exception thrown while writing ends the program with status 1 after its message.
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
