// Three real data parts (resource pack, base checkpoint, base runtime) holding the files a run
// requires, and a manifest of them below a base address, for tests that download and install.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FineTuneData/DataManifest.hpp"

namespace FineTuneDataTesting {

// Writes `bytes` to `path`, creating its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The names of the entries directly in `folder`, sorted; none when it cannot be listed.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

struct DataPartFixtures {
    // Writes the three archives into `folder` ("pack.orvelindata", "checkpoint.orvelindata",
    // "runtime.orvelindata").
    explicit DataPartFixtures(const std::filesystem::path& folder);

    // The manifest of the three parts in the order pack, checkpoint, runtime, written to
    // `folder`/"FineTuneData.json" and read back.
    FineTuneData::DataManifest manifest(const std::string& baseURL) const;

    // The bytes of each archive by file name, as a server hands them out.
    std::map<std::string, std::string> served;
    std::filesystem::path folder;
};

}  // namespace FineTuneDataTesting
