/*
 * Writes three small archives into a folder with writeDataArchive and keeps each one's bytes in
 * `served`, keyed by file name. manifest() takes each part's digest and size from those stored
 * bytes, writes them as a JSON manifest below the same folder and returns it as parsed by
 * DataManifest::read. The constructor must have run before manifest(), which looks each archive up
 * in `served` by its file name.
 */
#include "DataPartFixtures.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "DataArchiveWriter.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Sha256.hpp"

namespace FineTuneDataTesting {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // std::ofstream does not create missing folders, so they are made first; binary mode writes
    // the bytes unchanged.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    // The error_code overload turns a missing or unreadable folder into an empty listing instead
    // of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        found.push_back(entry.path().filename().string());
    }
    // Sorting gives a fixed order, so tests can compare the result with a literal vector.
    std::sort(found.begin(), found.end());
    return found;
}

DataPartFixtures::DataPartFixtures(const std::filesystem::path& partsFolder) : folder(partsFolder) {
    // The pack and checkpoint archives carry 200,000 and 300,000 byte members, so those parts have
    // a size well above any header.
    const std::pair<const char*, std::vector<ArchiveMember>> archives[] = {
        {"pack.orvelindata",
         {ArchiveMember::file("mix.jsonl", std::string(200'000, 'm')), ArchiveMember::file("guard.jsonl", "{}")}},
        {"checkpoint.orvelindata",
         {ArchiveMember::file("model.safetensors", std::string(300'000, 's')),
          ArchiveMember::file("tokenizer.json", "{}")}},
        {"runtime.orvelindata",
         {ArchiveMember::file("AudioEncoder.mlmodelc/model.mil", "program"),
          ArchiveMember::file("TextDecoder.mlmodelc/model.mil", "program")}},
    };
    for (const auto& [file, members] : archives) {
        writeDataArchive(folder / file, members);
        // Reading the written file back keeps the exact bytes whose digest and size the manifest
        // reports.
        served[file] = Platform::Files::read(folder / file);
    }
}

FineTuneData::DataManifest DataPartFixtures::manifest(const std::string& baseURL) const {
    nlohmann::json parts = nlohmann::json::array();
    // These three arrays are read in step by the same index, which gives the order pack,
    // checkpoint, runtime.
    const char* roles[] = {"pack", "baseCheckpoint", "baseRuntime"};
    const char* names[] = {"ResourcePack", "whisper-base", "whisper-base-runtime"};
    const char* files[] = {"pack.orvelindata", "checkpoint.orvelindata", "runtime.orvelindata"};
    for (int i = 0; i < 3; ++i) {
        // at() throws std::out_of_range if the constructor did not record the archive.
        const std::string& bytes = served.at(files[i]);
        parts.push_back({{"role", roles[i]},
                         {"name", names[i]},
                         {"file", files[i]},
                         {"sha256", Platform::Sha256::hex(bytes)},
                         {"size", bytes.size()},
                         {"unpackedSize", 1'000'000}});
    }
    const nlohmann::json manifest = {{"version", 1}, {"date", "2026-11-09"}, {"baseURL", baseURL}, {"parts", parts}};
    // Reading the manifest back means tests get it through the same reader the store's callers
    // use.
    Platform::Files::writeAtomically(folder / "FineTuneData.json", Platform::Json::pretty(manifest));
    return FineTuneData::DataManifest::read(folder / "FineTuneData.json");
}

}  // namespace FineTuneDataTesting
