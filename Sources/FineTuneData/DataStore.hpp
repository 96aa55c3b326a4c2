// The data store: the folder that holds the installed resource data parts of a data manifest, the
// partial downloads of parts not yet installed and the temporary folders of unpacking.
//
// Layout below `root`:
//   <role>-<first 12 digits of sha256>/<name>   an installed part (installed exactly when it exists)
//   .downloads/<file>.part                      a part's partial archive (written by RangeDownload)
//   .unpack-<UUID>                              one unpacking in progress, removed on every way out
//
// A part becomes visible only by the final rename of its unpacked folder, and every byte that is
// installed has passed the part's SHA-256 check. The reading operations and clean-ups never fail;
// what cannot be read counts as absent and what cannot be removed stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "FineTuneData/DataManifest.hpp"

namespace FineTuneData {

class DataStore {
public:
    // Why a part cannot be installed. what() is the fixed Russian message shown to the user.
    class Problem : public std::runtime_error {
    public:
        enum class Case { checksum, unknownFile, unpack, noSpace };

        static Problem checksum(std::string fileName);
        static Problem unknownFile(std::string fileName);
        // `detail` says in English what was wrong with the archive, for logs; it is not compared.
        static Problem unpack(std::string fileName, std::string detail = {});
        static Problem noSpace(std::int64_t needed, std::int64_t free);

        Case which;
        std::string fileName;     // checksum, unknownFile, unpack
        std::int64_t needed = 0;  // noSpace
        std::int64_t free = 0;    // noSpace
        std::string detail;

        bool operator==(const Problem& other) const {
            return which == other.which && fileName == other.fileName && needed == other.needed && free == other.free;
        }

    private:
        Problem(Case c, std::string message);
    };

    std::filesystem::path root;

    // Touches nothing on disk.
    explicit DataStore(std::filesystem::path rootFolder) : root(std::move(rootFolder)) {}

    std::filesystem::path folder(const DataManifest::Part& part) const;
    std::filesystem::path contents(const DataManifest::Part& part) const;
    bool isInstalled(const DataManifest::Part& part) const;
    std::filesystem::path downloads() const;
    std::filesystem::path download(const DataManifest::Part& part) const;

    // The manifest's parts that are not installed, in manifest order.
    std::vector<DataManifest::Part> missing(const DataManifest& manifest) const;
    // Bytes the partial files of the missing parts hold, each counted up to its part's size.
    std::int64_t downloaded(const DataManifest& manifest) const;
    // Free bytes that downloading and installing the missing parts one after another needs: all
    // unpacked content plus the largest archive, less what partial files already hold of it.
    std::int64_t neededSpace(const DataManifest& manifest) const;
    // Bytes available to an unprivileged user on the store's volume; creates `root` first.
    // No value when the file system does not say.
    std::optional<std::int64_t> freeSpace() const;

    // Installs the part from its archive: when `checked` is false the archive's SHA-256 is checked
    // first (Problem::checksum before anything is written); then it is unpacked into a hidden
    // ".unpack-" folder and swapped into place, replacing an earlier copy of the part. The digest
    // of the bytes actually unpacked is checked again, so a file that changed after it was hashed is
    // never installed. Blocks; honours `stop` (Platform::CancellationError). Throws Problem::checksum
    // or Problem::unpack (a damaged, empty or hostile archive), Platform::FileError for failures of
    // the file system. On every way out no ".unpack-" folder of this call is left, and on failure
    // the earlier installation of the part is untouched. The archive itself stays in place.
    void install(const std::filesystem::path& archive, const DataManifest::Part& part, bool checked,
                 std::stop_token stop = {}) const;

    // The first manifest part whose SHA-256 is the file's; blocks. Throws Problem::unknownFile when
    // none is, Platform::FileError when the file cannot be read, Platform::CancellationError.
    DataManifest::Part part(const std::filesystem::path& file, const DataManifest& manifest,
                            std::stop_token stop = {}) const;

    // Removes the ".unpack-" folders an interrupted installation left behind.
    void removeLeftovers() const;
    // True when `root` holds a visible entry that is no folder of the manifest's parts.
    bool hasOlderData(const DataManifest& than) const;
    // Removes what the store made and the manifest no longer names: folders "<role>-<digits>" of
    // other parts, ".unpack-" folders, and ".part" files in ".downloads" of files the manifest does
    // not list. Anything else a user put into the folder stays.
    void removeUnused(const DataManifest& keeping) const;

    // "2,5 ГБ": the bytes in units of 10^9 with one decimal and a decimal comma.
    static std::string gigabytes(std::int64_t bytes);
    // SHA-256 of the file as 64 lowercase hex digits, read 16 MiB at a time; blocks. Checks `stop`
    // before each chunk. Throws Platform::FileError, Platform::CancellationError.
    static std::string sha256(const std::filesystem::path& file, std::stop_token stop = {});
};

}  // namespace FineTuneData
