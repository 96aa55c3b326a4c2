/*
 * Reads a whole regular file into a string, replaces a file by writing a hidden sibling and
 * renaming it over the target, and deletes such siblings left behind. The naming rule is shared:
 * partialSibling() makes names of the form ".<name>.partial", which isPartialName() recognises and
 * removeStalePartials() deletes. writeAtomically() runs create folders, open, write, fsync, close,
 * rename in that order, and removes the sibling on any failure.
 */
#include "Platform/Files.hpp"

#include "Platform/FileDescriptor.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Platform::Files {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    // Without O_NONBLOCK, opening a pipe named like the file would wait for a writer forever.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen()) {
        // errno is copied at once, because the formatting calls below could overwrite it.
        const int error = errno;
        throw FileError(fmt::format("Could not open the file {} for reading: {}", path, std::strerror(error)), path,
                        std::error_code(error, std::generic_category()));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throw FileError(fmt::format("Could not read the file {}: {}", path, std::strerror(errno)));
    }
    // Folders are checked before the general non-regular test so that they get their own message.
    if (S_ISDIR(status.st_mode)) {
        throw FileError(fmt::format("Could not read {}: it is a folder, not a file.", path));
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileError(
            fmt::format("Could not read the file {}: it is not a regular file (a pipe, socket or device).", path));
    }
    std::string bytes;
    // st_size is only a hint for the reservation. The loop reads until end of file, so a file that
    // grows or shrinks after fstat is still read whole.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    // A 65,536-byte buffer: a 100,000-byte file takes reads of 65,536 and 34,464 bytes, then a
    // read of 0.
    char buffer[1 << 16];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            return bytes;
        }
        if (count < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) {
                continue;
            }
            throw FileError(fmt::format("Could not read the file {}: {}", path, std::strerror(errno)));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

fs::path partialSibling(const fs::path& target) {
    // For example, "/data/model.bin" gives "/data/.model.bin.partial", and a bare "model.bin"
    // gives ".model.bin.partial".
    return target.parent_path() / ("." + target.filename().string() + ".partial");
}

void writeAtomically(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    // A bare file name has no parent, so nothing is created. An existing folder is not an error.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            throw FileError(fmt::format("Could not create the folder {}: {}", target.parent_path(), ec.message()),
                            target.parent_path(), ec);
        }
    }
    const fs::path partial = partialSibling(target);
    // O_TRUNC discards whatever an earlier interrupted write left under the same name.
    FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.isOpen()) {
        const int error = errno;
        throw FileError(fmt::format("Could not create the file {}: {}", partial, std::strerror(error)), target,
                        std::error_code(error, std::generic_category()));
    }
    // The first error wins: the write, then fsync (tried only after a full write), then close,
    // which always runs.
    int error = writeAll(file.get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(file.get()) != 0) {
        error = errno;
    }
    const int closeError = file.close();
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        // Removal errors are ignored so that the write error is the one reported.
        fs::remove(partial, ec);
        throw FileError(fmt::format("Could not write the file {}: {}", target, std::strerror(error)), target,
                        std::error_code(error, std::generic_category()));
    }
    // The sibling lives in the target's folder, so the rename replaces the target in one step.
    fs::rename(partial, target, ec);
    if (ec) {
        // The error is copied because the removal below reuses ec.
        const std::error_code renameError = ec;
        fs::remove(partial, ec);
        throw FileError(fmt::format("Could not move the new file into place at {}: {}", target, renameError.message()),
                        target, renameError);
    }
}

bool isPartialName(std::string_view fileName) {
    // ".model.bin.partial" and ".x.partial2" match, since ".partial" may appear anywhere.
    // "model.partial" (no leading dot) and "." do not.
    return fileName.size() > 1 && fileName.front() == '.' && fileName.find(".partial") != std::string_view::npos;
}

std::size_t removeStalePartials(const fs::path& folder) {
    std::error_code ec;
    std::size_t removed = 0;
    // A folder that cannot be opened, for example a missing one, counts as nothing removed.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return 0;
    }
    for (const auto& entry : it) {
        if (isPartialName(entry.path().filename().string())) {
            // remove_all also deletes partial entries that are folders.
            fs::remove_all(entry.path(), ec);
            if (ec) {
                throw FileError(fmt::format("Could not remove the unfinished file {}: {}", entry.path(), ec.message()));
            }
            ++removed;
        }
    }
    return removed;
}

}  // namespace Platform::Files
