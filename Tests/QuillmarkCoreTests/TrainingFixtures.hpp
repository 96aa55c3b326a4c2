// Fixtures of the training tests: small checkpoints written by the fixture tool, the training data
// of their tokenizer, synthetic examples, and clips of generated speech with known texts.
#pragma once

#include <torch/torch.h>

#include <filesystem>
#include <memory>
#include <string>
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

// A checkpoint small enough to train in a test. With `frames` 3000 it takes 30-second log-mel
// features of 80 bins, as the fine-tuning run computes them; with fewer, only synthetic features.
// Its token table is scaled up to the size of a trained one: with the fixture tool's small initial
// values, the tied output projection could not give any token a clear lead, and the loss could not
// fall far whatever the adapters learn.
inline QuillmarkCore::WhisperConfiguration writeCheckpoint(const std::filesystem::path& folder,
                                                           std::int64_t frames = 3000, std::uint64_t seed = 3) {
    MakeTinyCheckpoint::Options options;
    options.configuration = {
        .dModel = 64,
        .encoderLayers = 1,
        .encoderAttentionHeads = 4,
        .encoderFfnDim = 128,
        .decoderLayers = 2,
        .decoderAttentionHeads = 4,
        .decoderFfnDim = 128,
        .numMelBins = 80,
        .maxSourcePositions = frames / 2,
        .maxTargetPositions = 128,
        .vocabSize = 0,
    };
    options.seed = seed;
    options.dtype = "F32";
    options.merges = 200;
    options.timestamps = false;
    const auto configuration = MakeTinyCheckpoint::write(folder, options);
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
