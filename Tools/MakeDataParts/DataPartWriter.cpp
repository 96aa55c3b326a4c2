/*
 * Builds a data part by listing the folder's members in sorted order and streaming each one
 * through a single libarchive writer set to restricted pax with a zstd filter. Every entry gets
 * time zero, owner and group 0, and mode 0755 for folders or 0644 for files. As entries are
 * written, the function adds up the on-disk size in 4096-byte blocks. Only after the archive is
 * closed does it hash and measure the finished file. check turns any libarchive status below
 * ARCHIVE_WARN into an exception, so a warning passes but a failure stops the part partway
 * through.
 */
#include "MakeDataParts/DataPartWriter.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/FileDescriptor.hpp"
#include "Platform/Sha256.hpp"

namespace MakeDataParts {
namespace {

namespace fs = std::filesystem;

// Block size for the unpacked estimate: each folder counts as one block, and each file counts as
// its size rounded up to whole blocks.
constexpr std::int64_t blockBytes = 4096;

// The deleters free the writer and each entry on every exit path, including the exceptions thrown
// by check.
struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Statuses from ARCHIVE_WARN upward pass; anything lower throws. A null error string is reported
// as unknown error.
void check(struct archive* a, int status, const fs::path& archivePath) {
    if (status < ARCHIVE_WARN) {
        const char* message = archive_error_string(a);
        throw std::runtime_error(fmt::format("Could not write {}: {}", archivePath, message ? message : "unknown error"));
    }
}

// Rounds up to a multiple of blockBytes: 1 byte gives 4096, 4096 gives 4096, 4097 gives 8192, and
// 0 gives 0.
std::int64_t inBlocks(std::int64_t bytes) { return (bytes + blockBytes - 1) / blockBytes * blockBytes; }

std::vector<fs::path> sortedMembers(const fs::path& folder) {
    std::vector<fs::path> members;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The symlink test comes first, so a link is refused even when it points at a file or
        // folder.
        if (entry.is_symlink() || (!entry.is_directory() && !entry.is_regular_file())) {
            throw std::runtime_error(fmt::format("{} is neither a file nor a folder.", entry.path()));
        }
        members.push_back(entry.path().lexically_relative(folder));
    }
    // Sorting the relative paths fixes the member order whatever order the file system lists them
    // in. A folder sorts before its own contents, because a path compares below any longer path
    // that starts with it.
    std::sort(members.begin(), members.end());
    return members;
}

void copyInto(struct archive* a, const fs::path& file, const fs::path& archivePath) {
    // O_CLOEXEC keeps the descriptor from being inherited by child processes.
    const Platform::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen()) {
        throw std::runtime_error(fmt::format("Could not open {}: {}", file, std::strerror(errno)));
    }
    // Each file is read in 1 MiB chunks, so large files are never held in memory whole.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::runtime_error(fmt::format("Could not read {}: {}", file, std::strerror(errno)));
        }
        if (n == 0) {
            return;
        }
        // A negative return is passed on as ARCHIVE_FATAL, so check always throws with the
        // archive's own error message.
        if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) < 0) {
            check(a, ARCHIVE_FATAL, archivePath);
        }
    }
}

}  // namespace

WrittenPart writeDataPart(const fs::path& folder, const fs::path& archivePath) {
    WrittenPart written;
    std::unique_ptr<struct archive, WriterFree> a(archive_write_new());
    check(a.get(), archive_write_set_format_pax_restricted(a.get()), archivePath);
    check(a.get(), archive_write_add_filter_zstd(a.get()), archivePath);
    check(a.get(), archive_write_open_filename(a.get(), archivePath.c_str()), archivePath);
    for (const fs::path& member : sortedMembers(folder)) {
        const fs::path path = folder / member;
        const bool isFolder = fs::is_directory(path);
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.c_str());
        // Zero time, owner and group make the bytes independent of when and by whom the folder was
        // made.
        archive_entry_set_mtime(entry.get(), 0, 0);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        if (isFolder) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            // A folder counts one block in the unpacked size, whatever it contains.
            written.unpackedSize += blockBytes;
        } else {
            // The size goes into the header, and libarchive then expects copyInto to supply
            // exactly that many bytes of data.
            const auto size = static_cast<std::int64_t>(fs::file_size(path));
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), size);
            written.unpackedSize += inBlocks(size);
        }
        check(a.get(), archive_write_header(a.get(), entry.get()), archivePath);
        if (!isFolder) {
            copyInto(a.get(), path, archivePath);
        }
    }
    // Closing flushes the tar trailer and the zstd stream, so the hash and size below must come
    // after it.
    check(a.get(), archive_write_close(a.get()), archivePath);
    written.sha256 = Platform::Sha256::hexOfFile(archivePath);
    written.size = static_cast<std::int64_t>(fs::file_size(archivePath));
    return written;
}

}  // namespace MakeDataParts
