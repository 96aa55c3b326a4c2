// Listing and hashing the files of a runtime folder for its package.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ClientFineTune/ModelPackage.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"

namespace ClientFineTune::ModelPackage {

namespace fs = std::filesystem;

std::vector<std::string> files(const fs::path& folder) {
    // Normalizing collapses "." and ".." segments, so the root has the same form as the normalized
    // item paths it is made relative to below.
    fs::path root = folder.lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();  // "runtime/" would make every relative path start with ".."
    }
    std::error_code ec;
    // With no options, links to folders are not followed, and a folder that cannot be entered
    // surfaces as an error from increment instead of being skipped.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        throw PackageError::unreadable(root.string());
    }
    std::vector<std::string> found;
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path item = it->path();
        // symlink_status describes the link itself rather than its target, so a link to a regular
        // file is refused as a link instead of being packed.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            throw Platform::FileError(fmt::format("Could not read the type of {}: {}", item, ec.message()));
        }
        if (fs::is_symlink(status)) {
            throw PackageError::link(item.string());
        }
        // Folders and other non-regular items are not listed themselves; the iterator still
        // descends into folders.
        if (fs::is_regular_file(status)) {
            found.push_back(item.lexically_normal().lexically_relative(root).generic_string());
        }
        // A folder that cannot be entered would otherwise drop its files from the package unnoticed.
        it.increment(ec);
        if (ec) {
            throw PackageError::unreadable(item.string());
        }
    }
    // Byte-wise text order makes the result independent of the order in which the file system
    // lists items.
    std::sort(found.begin(), found.end());
    return found;
}

FileHash hash(const fs::path& file) {
    Platform::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen()) {
        throw Platform::FileError(
            fmt::format("Could not open the file {} for reading: {}", file, std::strerror(errno)));
    }
    // 1 << 20 is 1 MiB; the one buffer is reused for every read, so memory stays fixed whatever
    // the file size.
    constexpr std::size_t chunk = 1 << 20;
    std::vector<char> buffer(chunk);
    Platform::Sha256 digest;
    FileHash result;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error ends the hash with a
            // FileError.
            if (errno == EINTR) {
                continue;
            }
            throw Platform::FileError(fmt::format("Could not read the file {}: {}", file, std::strerror(errno)));
        }
        if (got == 0) {
            break;
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        // The size is the sum of the bytes actually read, so it always describes exactly the bytes
        // fed to the digest.
        result.size += got;
    }
    result.sha256 = digest.finalHex();
    return result;
}

}  // namespace ClientFineTune::ModelPackage
