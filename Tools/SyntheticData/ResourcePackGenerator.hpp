// A synthetic resource pack: general speech with digits (espeak-ng) to mix into training and as
// the guard set, noise recordings, and a silence test of digital silence, faint noise and tones,
// each set with its manifest ("mix.jsonl", "guard.jsonl", "noise.jsonl", "silence-test.jsonl").
// The same options give the same files.
#pragma once

#include <cstdint>
#include <filesystem>

namespace SyntheticData {

struct ResourcePackOptions {
    int mixClips = 30;
    int guardClips = 10;
    int noiseRecordings = 3;   // 20 s each: white noise, rumbling noise, mains hum
    int silenceTestClips = 6;  // cycling through silence, faint noise, a tone and a chord
    std::uint64_t seed = 7;
};

// Writes the pack into `folder` (created when missing). Blocks on espeak-ng. Throws what speak()
// throws, and FineTuneData::AudioError or Platform::FileError when a file can't be written.
void makeResourcePack(const std::filesystem::path& folder, const ResourcePackOptions& options);

}  // namespace SyntheticData
