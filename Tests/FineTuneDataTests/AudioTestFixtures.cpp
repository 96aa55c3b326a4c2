/*
 * Supports the audio tests with a self-deleting temporary folder, a byte writer, and a fixture
 * folder that the fixture script fills once per script content. Each test process calls
 * generatedAudio, which reuses a finished folder, or else builds one in staging and renames it
 * into place.
 */
#include "AudioTestFixtures.hpp"

#include "Platform/Sha256.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace AudioTestFixtures {

TemporaryFolder::TemporaryFolder() {
    // mkdtemp overwrites the XXXXXX in place, so after the call pattern holds the created folder's
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelin-audio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary folder");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

// CTest runs every test in its own process, so the fixtures are made once into the build folder,
// under a name that changes with the script, and moved into place whole.
const std::filesystem::path& generatedAudio() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path script = std::filesystem::path(ORVELIN_SOURCE_DIR) / "Tools/AudioFixtures/make-audio-fixtures";
        const std::filesystem::path root = std::filesystem::path(ORVELIN_BINARY_DIR) / "TestFixtures";
        // Naming the folder after the first 16 hex digits of the script's SHA-256 means an edited
        // script gets a new folder instead of stale fixtures.
        const std::filesystem::path target = root / ("audio-" + Platform::Sha256::hexOfFile(script).substr(0, 16));
        if (std::filesystem::is_directory(target)) {
            return target;
        }
        std::filesystem::create_directories(root);
        // Staging sits in the same root as the target, so a finished build is moved into place
        // whole and a half-written folder never bears the target's name.
        std::string staging = (root / ".audio.partial-XXXXXX").string();
        if (::mkdtemp(staging.data()) == nullptr) {
            throw std::runtime_error("could not create a fixture folder in " + root.string());
        }
        const std::string command = "'" + script.string() + "' '" + staging + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("the audio fixture script failed: " + command);
        }
        std::error_code ec;
        std::filesystem::rename(staging, target, ec);
        // Either way target now exists, from this process or from the one that finished first.
        if (ec) {  // another test process got there first
            std::filesystem::remove_all(staging, ec);
        }
        return target;
    }();
    return folder;
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or a failed write both leave the stream bad, and either one throws here.
    if (!out) {
        throw std::runtime_error("could not write " + file.string());
    }
}

}  // namespace AudioTestFixtures
