// Fixtures of the engine's tests: small checkpoints written by the fixture tool, the training data
// of their tokenizer, synthetic examples, and clips of generated speech with known texts.
#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FineTuneData/SeededRandom.hpp"
#include "FineTuneData/WavFile.hpp"
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "QuillmarkCore/ManifestRow.hpp"
#include "QuillmarkCore/TrainingData.hpp"
#include "QuillmarkCore/TrainingExample.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "SyntheticData/SyntheticSpeech.hpp"

namespace TrainingFixtures {

// A checkpoint written by the fixture tool in 32-bit float (unless told) with a byte-level tokenizer
// that has Whisper's special tokens and no timestamp tokens; `merges` merge rules.
inline QuillmarkCore::WhisperConfiguration writeTinyCheckpoint(const std::filesystem::path& folder,
                                                               const QuillmarkCore::WhisperConfiguration& configuration,
                                                               std::uint64_t seed, int merges,
                                                               std::string dtype = "F32") {
    MakeTinyCheckpoint::Options options;
    options.configuration = configuration;
    options.seed = seed;
    options.dtype = std::move(dtype);
    options.merges = merges;
    options.timestamps = false;
    return MakeTinyCheckpoint::write(folder, options);
}

// The engine's smallest model: 32 wide, two encoder layers, a few decoder layers, 12 mel bins, 30
// source and 16 decoder positions.
inline QuillmarkCore::WhisperConfiguration smallConfiguration(std::int64_t decoderLayers = 2) {
    return {
        .dModel = 32,
        .encoderLayers = 2,
        .encoderAttentionHeads = 4,
        .encoderFfnDim = 48,
        .decoderLayers = decoderLayers,
        .decoderAttentionHeads = 2,
        .decoderFfnDim = 40,
        .numMelBins = 12,
        .maxSourcePositions = 30,
        .maxTargetPositions = 16,
        .vocabSize = 0,
    };
}

inline QuillmarkCore::WhisperConfiguration writeSmallCheckpoint(const std::filesystem::path& folder,
                                                                std::int64_t decoderLayers = 2,
                                                                std::string dtype = "F32") {
    return writeTinyCheckpoint(folder, smallConfiguration(decoderLayers), 7, 20, std::move(dtype));
}

// A checkpoint small enough to train in a test. With `frames` 3000 it takes 30-second log-mel
// features of 80 bins, as the fine-tuning run computes them; with fewer, only synthetic features. It
// has the base model's 448 decoder positions, so the default token limit fits, and one encoder layer
// unless asked for more.
// Its token table is scaled up to the size of a trained one: with the fixture tool's small initial
// values, the tied output projection could not give any token a clear lead, and the loss could not
// fall far whatever the adapters learn.
inline QuillmarkCore::WhisperConfiguration writeTrainableCheckpoint(const std::filesystem::path& folder,
                                                                    std::int64_t frames = 3000, std::uint64_t seed = 3,
                                                                    std::int64_t encoderLayers = 1) {
    const auto configuration = writeTinyCheckpoint(folder,
                                                   {
                                                       .dModel = 64,
                                                       .encoderLayers = encoderLayers,
                                                       .encoderAttentionHeads = 4,
                                                       .encoderFfnDim = 128,
                                                       .decoderLayers = 2,
                                                       .decoderAttentionHeads = 4,
                                                       .decoderFfnDim = 128,
                                                       .numMelBins = 80,
                                                       .maxSourcePositions = frames / 2,
                                                       .maxTargetPositions = 448,
                                                       .vocabSize = 0,
                                                   },
                                                   seed, 200);
    const auto model = QuillmarkCore::WhisperModel::load(folder, torch::kFloat);
    {
        const torch::NoGradGuard noGradient;
        model->body->decoder->tokens->weight.mul_(5.0F);
    }
    model->save(folder, torch::kFloat);
    return configuration;
}

inline QuillmarkCore::TrainingData trainingData(const std::filesystem::path& checkpoint) {
    return QuillmarkCore::TrainingData(
        std::make_shared<const QuillmarkCore::WhisperTokenizer>(checkpoint / "tokenizer.json"));
}

// `count` examples of random half-precision features [frames, mels] and short random texts.
inline std::vector<QuillmarkCore::TrainingExample> randomExamples(const QuillmarkCore::TrainingData& data,
                                                                  std::int64_t count, std::int64_t frames,
                                                                  std::int64_t mels, std::uint64_t seed) {
    FineTuneData::SeededRandom random(seed);
    torch::manual_seed(seed);
    std::vector<QuillmarkCore::TrainingExample> examples;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto row = QuillmarkCore::ManifestRow("clip.wav", SyntheticData::sentence(random, false));
        auto sequence = data.sequence(row, 40);
        examples.push_back({torch::randn({frames, mels}).to(torch::kHalf), sequence.tokens, sequence.masked});
    }
    return examples;
}

// Clips of Russian speech from espeak-ng under root / "clips", one row per clip with its text.
inline std::vector<QuillmarkCore::ManifestRow> speechClips(const std::filesystem::path& root, int count) {
    FineTuneData::SeededRandom random(20261109);
    std::vector<QuillmarkCore::ManifestRow> rows;
    for (int i = 0; i < count; ++i) {
        const std::string text = SyntheticData::sentence(random, false);
        const std::string name = "clips/" + std::to_string(i) + ".wav";
        FineTuneData::AudioClip::write(SyntheticData::speak(text, root), root / name);
        rows.emplace_back(name, text);
    }
    return rows;
}

}  // namespace TrainingFixtures
