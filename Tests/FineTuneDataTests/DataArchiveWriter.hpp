// Writes data part archives for tests: tar (pax) compressed with zstd, made with libarchive, with
// any member the tests need, hostile ones included (absolute paths, "..", links, devices).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace FineTuneDataTesting {

struct ArchiveMember {
    enum class Kind { file, folder, symlink, hardlink, characterDevice, fifo };

    std::string path;
    Kind kind = Kind::file;
    std::string data;        // a file's content
    std::string linkTarget;  // symlink and hardlink

    static ArchiveMember file(std::string path, std::string data) {
        return {std::move(path), Kind::file, std::move(data), {}};
    }
    static ArchiveMember folder(std::string path) { return {std::move(path), Kind::folder, {}, {}}; }
    static ArchiveMember link(std::string path, Kind kind, std::string target) {
        return {std::move(path), kind, {}, std::move(target)};
    }
    static ArchiveMember special(std::string path, Kind kind) { return {std::move(path), kind, {}, {}}; }
};

// Writes the members in order to `archive`; throws std::runtime_error when libarchive fails.
void writeDataArchive(const std::filesystem::path& archive, const std::vector<ArchiveMember>& members);

}  // namespace FineTuneDataTesting
