// Test support for the audio tests: a temporary folder that removes itself, and the folder of
// fixtures that Tools/AudioFixtures/make-audio-fixtures makes once per test run.
#pragma once

#include <filesystem>
#include <string>

namespace AudioTestFixtures {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The generated fixtures (tones and speech in every container the survey accepts). Made on first
// use by running the fixture script; throws std::runtime_error when the script fails.
const std::filesystem::path& generatedAudio();

// Writes bytes to a file, replacing it.
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace AudioTestFixtures
