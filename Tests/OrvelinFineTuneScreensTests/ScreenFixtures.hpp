// Folders the screens' tests and the screenshot-mode test start from: a small input of recordings
// with texts, a resources folder the application accepts, and saved runs in the runs folder.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "ClientFineTune/PipelineConfiguration.hpp"
#include "ClientFineTune/PipelineReport.hpp"
#include "FineTuneData/WavFile.hpp"

namespace ScreenFixtures {

namespace fs = std::filesystem;

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// `count` recordings of a few seconds of tone, each with a same-named plain text.
inline void writeInput(const fs::path& folder, int count) {
    for (int index = 1; index <= count; ++index) {
        std::vector<float> samples(16000 * (2 + index));
        for (std::size_t at = 0; at < samples.size(); ++at) {
            samples[at] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * index * at / 16000.0));
        }
        const std::string stem = "запись " + std::to_string(index);
        FineTuneData::AudioClip::write(samples, folder / (stem + ".wav"));
        writeText(folder / (stem + ".txt"), "Привет, это запись номер " + std::to_string(index) + ".");
    }
}

// A resources folder whose "resources.json" names a pack, a checkpoint and a runtime that hold the
// files the application checks for (they are not a usable model).
inline void writeResources(const fs::path& folder) {
    writeText(folder / "resources.json",
              R"({"pack": "pack", "baseCheckpoint": "checkpoint", "baseRuntime": "runtime"})");
    for (const char* file :
         {"pack/mix.jsonl", "pack/guard.jsonl", "checkpoint/model.safetensors", "checkpoint/tokenizer.json"}) {
        writeText(folder / file, "");
    }
    fs::create_directories(folder / "runtime" / "AudioEncoder.mlmodelc");
    fs::create_directories(folder / "runtime" / "TextDecoder.mlmodelc");
}

// A saved run in `runs`/`name` of the input `input`; with `finished` also its report, whose
// verdict keeps the base model unless `accepted` (then the tuned runtime is there, not yet packed).
inline fs::path writeRun(const fs::path& runs, const std::string& name, const fs::path& input, bool finished,
                         bool accepted = false) {
    const fs::path folder = runs / name;
    const ClientFineTune::PipelineConfiguration configuration(
        input.string(), "/resources/pack", "/resources/checkpoint", "/resources/runtime", folder.string(), {});
    configuration.write(folder / "configuration.json");
    if (finished) {
        ClientFineTune::PipelineReport report;
        report.data.recordings = 3;
        report.data.trainHours = 0.5;
        report.data.heldOutHours = 0.1;
        report.verdict.accepted = accepted;
        report.verdict.client = FineTuneData::PairedComparison{
            .clips = 12, .baseWER = 20, .candidateWER = 21.5, .difference = 1.5, .low = 0.5, .high = 2.5};
        report.verdict.reasons = {"no gain on the client's recordings"};
        report.runtime = (folder / "runtime").string();
        if (accepted) {
            fs::create_directories(folder / "runtime");
        }
        report.trainingMinutes = 3;
        report.write(folder / "report.json");
    }
    return folder;
}

}  // namespace ScreenFixtures
