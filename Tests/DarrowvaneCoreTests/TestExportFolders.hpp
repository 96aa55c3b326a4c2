// Shared fixture of the exporter tests: a template runtime generated once from a small seeded
// checkpoint, a second checkpoint that differs from it by small noise, and helpers that look at
// the folders an export leaves.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "TestFiles.hpp"
#include "TestWhisperCheckpoint.hpp"

namespace DarrowvaneCoreTests {

inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file below the folder (links followed) with its bytes, by relative path.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder, std::filesystem::directory_options::follow_directory_symlink)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = readFile(entry.path());
        }
    }
    return files;
}

// One template runtime ("template", from checkpoint "a") and a checkpoint "b" = a + noise of at
// most 0.002, made once for all tests of a suite.
class ExportFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TemporaryFolder>();
        writeWhisperCheckpoint(*folder_ / "a", shape());
        writeNoisyCheckpoint(*folder_ / "b", {});
        DarrowvaneCore::TemplateRuntimeGenerator::Options options;
        options.checkpoint = *folder_ / "a";
        options.output = *folder_ / "template";
        DarrowvaneCore::TemplateRuntimeGenerator::generate(options);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static WhisperCheckpointShape shape() {
        WhisperCheckpointShape s;
        s.encoderLayers = 0;
        s.decoderLayers = 1;
        return s;
    }

    // Checkpoint "a" plus seeded noise; `edit` may then change single tensors.
    static void writeNoisyCheckpoint(const std::filesystem::path& path,
                                     const std::function<void(const std::string&, std::vector<float>&)>& edit,
                                     TensorShapes shapes = whisperTensorShapes(shape())) {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
        writeWhisperCheckpoint(path, shape(), shapes, [&](const std::string& name, std::vector<float>& values) {
            for (float& value : values) {
                value += noise(random);
            }
            if (edit) {
                edit(name, values);
            }
        });
    }

    // A checkpoint folder whose tensors are those of "b" except one, given in a second shard.
    std::filesystem::path overriding(const std::string& name, const std::string& key, std::vector<std::int64_t> shape,
                                     const std::function<void(std::vector<float>&)>& edit) const {
        const std::filesystem::path folder = outputs_ / name;
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(checkpoint("b"), folder / "0.safetensors");
        std::vector<float> values = DarrowvaneCore::SafeTensors(checkpoint("b")).floats(key).values;
        std::int64_t count = 1;
        for (const std::int64_t dimension : shape) {
            count *= dimension;
        }
        values.resize(static_cast<std::size_t>(count), 0.5f);
        edit(values);
        std::string data(values.size() * 4, '\0');
        std::memcpy(data.data(), values.data(), data.size());
        const nlohmann::json header = {{key, {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {0, data.size()}}}}};
        writeFile(folder / "1.safetensors", safetensorsFile(header.dump(), data));
        return folder;
    }

    // A copy of checkpoint "b" in which one tensor name is replaced by another of the same length.
    std::filesystem::path renaming(const std::string& name, const std::string& key, const std::string& newKey) const {
        std::string bytes = readFile(checkpoint("b"));
        bytes.replace(bytes.find("\"" + key + "\""), key.size() + 2, "\"" + newKey + "\"");
        std::filesystem::create_directories(outputs_ / name);
        writeFile(outputs_ / name / "model.safetensors", bytes);
        return outputs_ / name;
    }

    DarrowvaneCore::Darrowvaneer exporterOf(const std::filesystem::path& checkpointFolder) const {
        return DarrowvaneCore::Darrowvaneer(std::make_shared<const DarrowvaneCore::SafeTensors>(checkpointFolder),
                                            templateFolder(), outputs_ / "runtime");
    }

    static std::filesystem::path templateFolder() { return *folder_ / "template"; }
    static std::filesystem::path checkpoint(const std::string& name) { return *folder_ / name / "model.safetensors"; }

    // A fresh parent folder per test for the output and its staging siblings.
    DarrowvaneCore::Darrowvaneer exporter(const std::string& checkpointName = "b") const {
        return DarrowvaneCore::Darrowvaneer(
            std::make_shared<const DarrowvaneCore::SafeTensors>(checkpoint(checkpointName)), templateFolder(),
            outputs_ / "runtime");
    }

    TemporaryFolder outputs_;
    static inline std::unique_ptr<TemporaryFolder> folder_;
};

}  // namespace DarrowvaneCoreTests
