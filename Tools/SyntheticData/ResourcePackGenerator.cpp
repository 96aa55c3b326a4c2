/*
 * Writes a resource pack of synthetic clips. speech() speaks generated sentences padded with a
 * quarter second of silence at each end for the "mix" and "guard" sets. noise() and tones()
 * synthesise the noise and silence-test clips, and writeClip() writes each WAV under its set's
 * folder and returns its manifest record. One SeededRandom serves every step in a fixed order
 * (mix, guard, noise, silence test), so changing one count shifts the draws of every later set.
 * The four manifests are written only after all clips exist.
 */
#include "SyntheticData/ResourcePackGenerator.hpp"

#include "SyntheticData/SyntheticSpeech.hpp"

#include <FineTuneData/AudioDecoding.hpp>
#include <FineTuneData/DatasetNumbers.hpp>
#include <FineTuneData/Manifest.hpp>
#include <FineTuneData/WavFile.hpp>

#include <cmath>
#include <numbers>

namespace fs = std::filesystem;
using FineTuneData::audioSampleRate;
using FineTuneData::ClipRecord;
using FineTuneData::SeededRandom;

namespace SyntheticData {
namespace {

// The id is "set-number" and the audio path is relative to `root`, so the manifest does not depend
// on where the pack lies. The duration is the sample count divided by audioSampleRate.
ClipRecord writeClip(const fs::path& root, const std::string& set, std::size_t index, const std::vector<float>& samples,
                     const std::string& text, const std::string& kind) {
    ClipRecord clip;
    const std::string number = FineTuneData::DatasetNumbers::indexText(static_cast<std::int64_t>(index));
    clip.id = set + "-" + number;
    clip.audioFilepath = set + "/" + number + ".wav";
    clip.text = text;
    clip.duration = static_cast<double>(samples.size()) / audioSampleRate;
    clip.kind = kind;
    FineTuneData::AudioClip::write(samples, root / clip.audioFilepath);
    return clip;
}

std::vector<ClipRecord> speech(const fs::path& root, const std::string& set, int count, SeededRandom& random) {
    std::vector<ClipRecord> clips;
    for (int i = 0; i < count; ++i) {
        const std::string text = sentence(random, i % 2 == 0);
        std::vector<float> samples(audioSampleRate / 4, 0.0f);
        // The third argument to speak() is one of 150, 160, 170 or 180, drawn per clip, after the
        // sentence has drawn its text from the same generator.
        const std::vector<float> spoken = speak(text, root / ".scratch", 150 + 10 * static_cast<int>(random.integer(4)));
        samples.insert(samples.end(), spoken.begin(), spoken.end());
        samples.resize(samples.size() + audioSampleRate / 4, 0.0f);
        clips.push_back(writeClip(root, set, clips.size(), samples, text, "general"));
    }
    return clips;
}

// kind % 3 chooses white noise, a rumble or a hum. One white value is drawn per sample in every
// case, so the number of draws depends only on the length.
std::vector<float> noise(int kind, double seconds, float level, SeededRandom& random) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * audioSampleRate));
    float low = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float white = random.floatBelow(-1.0f, 1.0f);
        const float t = static_cast<float>(i) / audioSampleRate;
        switch (kind % 3) {
            case 0:
                samples[i] = level * white;
                break;
            case 1:  // a leaky integrator turns white noise into a low rumble
                // This filter has a gain of 0.1 / (1 − 0.98) = 5 for a steady input, so a constant
                // 1 would settle at 5 before `level` scales it.
                low = 0.98f * low + 0.1f * white;
                samples[i] = level * low;
                break;
            default:  // mains hum with its harmonics over faint noise
                samples[i] = level * (0.6f * std::sin(2 * std::numbers::pi_v<float> * 50 * t) +
                                      0.3f * std::sin(2 * std::numbers::pi_v<float> * 150 * t) + 0.05f * white);
        }
    }
    return samples;
}

std::vector<float> tones(std::initializer_list<float> frequencies, double seconds, float level) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * audioSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / audioSampleRate;
        for (const float f : frequencies) {
            samples[i] += level * std::sin(2 * std::numbers::pi_v<float> * f * t);
        }
    }
    return samples;
}

}  // namespace

void makeResourcePack(const fs::path& folder, const ResourcePackOptions& options) {
    SeededRandom random(options.seed);
    const auto mix = speech(folder, "mix", options.mixClips, random);
    const auto guard = speech(folder, "guard", options.guardClips, random);
    // Only the speech sets need the scratch folder, so it is removed before any noise is made.
    fs::remove_all(folder / ".scratch");

    std::vector<ClipRecord> noiseClips;
    for (int i = 0; i < options.noiseRecordings; ++i) {
        // Passing i as the kind cycles the recordings through white noise, rumble and hum, each 20
        // s long at level 0.2.
        noiseClips.push_back(writeClip(folder, "noise", noiseClips.size(), noise(i, 20, 0.2f, random), "", "noise"));
    }
    std::vector<ClipRecord> silenceTest;
    for (int i = 0; i < options.silenceTestClips; ++i) {
        // Each silence-test clip lasts a whole number of seconds from 3 to 7.
        const double seconds = 3 + static_cast<double>(random.integer(5));
        // The clips cycle through digital silence, faint noise at 0.01, a 440 Hz tone and a
        // three-note chord. The faint noise's kind is i % 3, so i = 1 gives rumble, i = 5 hum and
        // i = 9 white noise.
        switch (i % 4) {
            case 0:
                silenceTest.push_back(writeClip(folder, "silence", silenceTest.size(),
                                                std::vector<float>(static_cast<std::size_t>(seconds * audioSampleRate)),
                                                "", "silence"));
                break;
            case 1:
                silenceTest.push_back(writeClip(folder, "silence", silenceTest.size(), noise(i, seconds, 0.01f, random), "",
                                                "noise"));
                break;
            case 2:
                silenceTest.push_back(
                    writeClip(folder, "silence", silenceTest.size(), tones({440}, seconds, 0.1f), "", "tone"));
                break;
            default:
                silenceTest.push_back(writeClip(folder, "silence", silenceTest.size(),
                                                tones({261.6f, 329.6f, 392.0f}, seconds, 0.05f), "", "music"));
        }
    }
    FineTuneData::Manifest::write(mix, folder / "mix.jsonl");
    FineTuneData::Manifest::write(guard, folder / "guard.jsonl");
    FineTuneData::Manifest::write(noiseClips, folder / "noise.jsonl");
    FineTuneData::Manifest::write(silenceTest, folder / "silence-test.jsonl");
}

}  // namespace SyntheticData
