// Writes resource data part files: the content of one folder as a tar archive compressed with
// zstd, the format the data store unpacks. Members are sorted by name and carry fixed times,
// owners and permissions, so the same folder always gives the same bytes and the same SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace MakeDataParts {

struct WrittenPart {
    std::string sha256;             // of the archive file, 64 lowercase hex digits
    std::int64_t size = 0;          // bytes of the archive file
    std::int64_t unpackedSize = 0;  // bytes the content takes on disk: files and folders in 4 KiB blocks
};

// Writes every file and folder below `folder` (not the folder itself) into `archive`, replacing
// it. Symbolic links and other special files are refused, since the store would refuse them.
// Blocks; throws std::runtime_error naming the file that failed.
WrittenPart writeDataPart(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace MakeDataParts
