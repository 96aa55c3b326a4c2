// Unpacking of resource data part files: tar archives, compressed with zstd or not, read in-process.
// Only plain folders and regular files are written, and only below the target folder: an archive
// with an absolute member path, a ".." component, a link of either kind, a device, a pipe or a
// socket, more content than the caller allows, or more than `maxEntries` members, is refused as a
// whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace FineTuneData {

class DataPartArchive {
public:
    // An archive that is damaged, of another format, or holds a member that must not be unpacked.
    // The message names the member and the reason, in English, for logs.
    class Refusal : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Members (files and folders) an archive may hold: empty files cost no content bytes, so
    // without this bound a small archive could fill the file system's table of files.
    static constexpr std::int64_t maxEntries = 100'000;

    // Unpacks `archive` into `target`, an existing folder, and returns the SHA-256 of all bytes of
    // the archive file as they were read (64 lowercase hex digits), so the caller can check that
    // what was unpacked is the file it verified. Content beyond `maxContentBytes` in total (file
    // data, counted as declared) is refused. Blocks; checks `stop` between reads and throws
    // Platform::CancellationError when it fires. Throws Refusal as described above and
    // Platform::FileError when the archive cannot be read or the target cannot be written. After a
    // failure the target may hold part of the content; the caller discards it.
    static std::string extract(const std::filesystem::path& archive, const std::filesystem::path& target,
                               std::int64_t maxContentBytes, std::stop_token stop = {});
};

}  // namespace FineTuneData
