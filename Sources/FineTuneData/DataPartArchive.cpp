/*
 * Unpacks a tar archive, compressed with zstd or not, into a target folder and computes the
 * SHA-256 of the archive file in the same pass. `extract` builds an `Extraction`, whose `run`
 * opens the file and gives a `HashingReader` to libarchive as its read callback. It then walks the
 * headers and passes each entry to `unpack`, which creates a folder, writes a regular file block
 * by block, or throws `Refusal`. One byte budget and one entry counter are shared by all entries,
 * so the limits apply to the archive as a whole. After the last header, the bytes that remain are
 * read and hashed, so the digest covers the whole file.
 */
#include "FineTuneData/DataPartArchive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/CancellationError.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"

namespace FineTuneData {
namespace {

namespace fs = std::filesystem;
using Platform::FileDescriptor;
using Platform::FileError;

// Feeds libarchive from the file and hashes every byte on the way, so that the digest covers
// exactly the bytes that were unpacked.
struct HashingReader {
    // The descriptor belongs to the `FileDescriptor` in `run`, which sets this field before
    // libarchive reads for the first time.
    int fd = -1;
    Platform::Sha256 sha;
    // One 1 MiB buffer serves every read, so the pointer given to libarchive is valid only until
    // the next read overwrites it.
    std::vector<char> buffer = std::vector<char>(1 << 20);
    std::stop_token stop;
    // `cancelled` and `readError` let `fail` and `failRead` tell a stop or an I/O error apart from
    // a format error that libarchive reports.
    bool cancelled = false;
    int readError = 0;

    // Bytes read into the buffer, 0 at the end of the file, -1 on failure or cancellation.
    ssize_t next() {
        // The stop is checked once per call, before the blocking read, so it takes effect within
        // one buffer of reading.
        if (stop.stop_requested()) {
            cancelled = true;
            return -1;
        }
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // A read interrupted by a signal is retried, not counted as a failure.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                readError = errno;
                return -1;
            }
            // Bytes are hashed before libarchive sees them, and in file order. A read of zero
            // bytes at the end of the file adds nothing to the hash.
            sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            return n;
        }
    }

    // Has libarchive's callback signature; `self` is the `&reader_` passed to `archive_read_open`.
    // On failure the errno-style code is recorded with `archive_set_error` so that libarchive
    // returns a failing status. `fail` then rethrows it from the reader's flags rather than from
    // this fixed message.
    static la_ssize_t read(struct archive* archive, void* self, const void** data) {
        auto* reader = static_cast<HashingReader*>(self);
        const ssize_t n = reader->next();
        *data = reader->buffer.data();
        if (n < 0) {
            archive_set_error(archive, reader->cancelled ? ECANCELED : reader->readError, "read failed");
        }
        return n;
    }
};

// Lets the `unique_ptr` in `run` free the archive on every way out, including exceptions thrown
// while entries are unpacked.
struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};

// The member's path as components below the target: "." and empty components dropped; no value
// for a path that would leave the target.
std::optional<fs::path> relativeMemberPath(std::string_view path) {
    // Example: "./a//b/" gives the components ".", "a", "", "b" and "", which becomes "a/b".
    // "a/../b" gives no value as soon as ".." is seen, and "." gives an empty path.
    if (path.empty() || path.front() == '/') {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t start = 0;
    // The test is `<=` so that the component after the last slash is handled. When no slash is
    // left, `npos` is clamped to the size, and start becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        // Any ".." is refused, even one that would stay below the target after normalising.
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            relative /= std::string(component);
        }
        start = slash + 1;
    }
    return relative;
}

// Only reached for types other than folder and regular file, to name the type in the refusal
// message.
std::string_view kindOf(mode_t type) {
    switch (type) {
        case AE_IFLNK:
            return "a symbolic link";
        case AE_IFCHR:
            return "a character device";
        case AE_IFBLK:
            return "a block device";
        case AE_IFIFO:
            return "a named pipe";
        case AE_IFSOCK:
            return "a socket";
        default:
            return "of an unknown kind";
    }
}

// `create_directories` also succeeds when the folder exists, so repeated folder members and shared
// parents cause no error.
void createFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw FileError(fmt::format("Could not create the folder {}: {}", folder, ec.message()));
    }
}

// Writes a block of a member at its offset: blocks of a sparse member leave holes between them.
void writeAt(int fd, const char* data, std::size_t size, std::int64_t offset, std::int64_t& position,
             const fs::path& path) {
    // A seek happens only when the block does not start where the last write ended. Example:
    // blocks (0, 4096) and (8192, 100) seek once, which leaves a hole from 4096 to 8192.
    if (offset != position && ::lseek(fd, offset, SEEK_SET) != offset) {
        throw FileError(fmt::format("Could not write the file {}: {}", path, std::strerror(errno)));
    }
    if (const int error = Platform::writeAll(fd, data, size); error != 0) {
        throw FileError(fmt::format("Could not write the file {}: {}", path, std::strerror(error)));
    }
    // Records the file offset after the write so that the next contiguous block skips the seek.
    position = offset + static_cast<std::int64_t>(size);
}

// Holds what must persist across entries: the remaining budget, the entry count and the reader
// that libarchive pulls bytes through.
class Extraction {
public:
    Extraction(const fs::path& archivePath, const fs::path& target, std::int64_t maxContentBytes, std::stop_token stop)
        : archivePath_(archivePath), target_(target), budget_(maxContentBytes) {
        reader_.stop = std::move(stop);
    }

    std::string run() {
        // `file` is declared before `archive`, so the archive is freed before the descriptor
        // closes.
        FileDescriptor file(::open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            throw FileError(fmt::format("Could not open the archive {}: {}", archivePath_, std::strerror(errno)));
        }
        reader_.fd = file.get();
        std::unique_ptr<struct archive, ArchiveFree> archive(archive_read_new());
        if (!archive) {
            throw FileError("Could not start reading an archive: out of memory.");
        }
        // Only the zstd filter and the tar format are enabled, so other formats fail at open or at
        // the first header, and `fail` turns that into `Refusal`.
        archive_read_support_filter_zstd(archive.get());
        archive_read_support_format_tar(archive.get());
        // No open or close callbacks are given, because `file` owns the descriptor.
        if (archive_read_open(archive.get(), &reader_, nullptr, &HashingReader::read, nullptr) != ARCHIVE_OK) {
            fail(archive.get());
        }
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int status = archive_read_next_header(archive.get(), &entry);
            if (status == ARCHIVE_EOF) {
                break;
            }
            // `ARCHIVE_WARN` is accepted; only `ARCHIVE_FAILED` and `ARCHIVE_FATAL`, which are
            // lower, abort the extraction.
            if (status < ARCHIVE_WARN) {
                fail(archive.get());
            }
            unpack(archive.get(), entry);
        }
        // libarchive stops at the end-of-archive blocks; the digest must cover the whole file.
        while (true) {
            // `next` still checks the stop token here, so a stop during this trailing read also
            // ends in `CancellationError`.
            const ssize_t n = reader_.next();
            if (n == 0) {
                break;
            }
            if (n < 0) {
                failRead();
            }
        }
        return reader_.sha.finalHex();
    }

private:
    [[noreturn]] void failRead() const {
        if (reader_.cancelled) {
            throw Platform::CancellationError();
        }
        throw FileError(
            fmt::format("Could not read the archive {}: {}", archivePath_, std::strerror(reader_.readError)));
    }

    [[noreturn]] void fail(struct archive* archive) const {
        // When the read callback caused the failure, it is reported as a stop or an I/O error.
        // Only libarchive's own complaints become `Refusal`.
        if (reader_.cancelled || reader_.readError != 0) {
            failRead();
        }
        const char* message = archive_error_string(archive);
        throw DataPartArchive::Refusal(
            fmt::format("The archive {} cannot be unpacked: {}", archivePath_, message ? message : "unknown error"));
    }

    [[noreturn]] void refuse(std::string_view member, std::string_view reason) const {
        throw DataPartArchive::Refusal(
            fmt::format("The archive {} is refused: its member \"{}\" {}.", archivePath_, member, reason));
    }

    void unpack(struct archive* archive, struct archive_entry* entry) {
        const char* rawPath = archive_entry_pathname(entry);
        const std::string member = rawPath ? rawPath : "";
        // The entry is counted before any other check, so folders and refused members count too.
        // The 100,001st member is refused.
        if (++entries_ > DataPartArchive::maxEntries) {
            refuse(member, fmt::format("is one entry more than the {} an archive may hold", DataPartArchive::maxEntries));
        }
        const auto relative = relativeMemberPath(member);
        if (!relative) {
            refuse(member, "would be written outside the target folder");
        }
        // A hard link is refused whatever file type the entry reports.
        if (archive_entry_hardlink(entry) != nullptr) {
            refuse(member, "is a hard link");
        }
        const mode_t type = archive_entry_filetype(entry);
        // A folder uses no budget. A member "." maps to the target itself.
        if (type == AE_IFDIR) {
            createFolder(target_ / *relative);
            return;
        }
        if (type != AE_IFREG) {
            refuse(member, fmt::format("is {}", kindOf(type)));
        }
        // A regular-file member such as "." or "./" has an empty relative path, which would name
        // the target folder itself.
        if (relative->empty()) {
            refuse(member, "is a file without a name");
        }
        // The declared size is checked before the file is created. An unset size counts as 0 here,
        // and the block check below still bounds it.
        const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared > budget_) {
            refuse(member, "is larger than the part's content may be");
        }
        const fs::path path = target_ / *relative;
        createFolder(path.parent_path());
        // Only "executable or not" is kept. Example: perm 0700 gives 0755 and 0600 gives 0644;
        // owner and set-id bits are dropped.
        const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        // `O_NOFOLLOW` will not open through a symlink in the last component. `O_TRUNC` makes a
        // repeated member replace the earlier content.
        FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.get() < 0) {
            throw FileError(fmt::format("Could not create the file {}: {}", path, std::strerror(errno)));
        }
        std::int64_t end = 0;
        std::int64_t position = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(archive, &block, &size, &offset);
            if (status == ARCHIVE_EOF) {
                break;
            }
            if (status < ARCHIVE_WARN) {
                fail(archive);
            }
            // `end` is the highest byte written so far. Example: blocks (0, 4096) then (8192, 100)
            // give 8292. It is checked after each block, so an oversized member is refused before
            // its excess is written.
            end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
            if (end > budget_) {
                refuse(member, "is larger than the part's content may be");
            }
            writeAt(out.get(), static_cast<const char*>(block), size, offset, position, path);
        }
        // A sparse member may end in a hole that no block covers.
        if (declared > end && ::ftruncate(out.get(), declared) != 0) {
            throw FileError(fmt::format("Could not write the file {}: {}", path, std::strerror(errno)));
        }
        // Example: with a budget of 10 MiB, declared 3 MiB and end 2 MiB, the file is extended to
        // 3 MiB and 7 MiB of budget remain.
        budget_ -= std::max(declared, end);
    }

    fs::path archivePath_;
    fs::path target_;
    // Content bytes still allowed for the rest of the archive, starting at `maxContentBytes`.
    std::int64_t budget_;
    std::int64_t entries_ = 0;
    HashingReader reader_;
};

}  // namespace

// Each call builds a fresh `Extraction`, so no budget, count or hash carries over between
// archives.
std::string DataPartArchive::extract(const fs::path& archive, const fs::path& target, std::int64_t maxContentBytes,
                                     std::stop_token stop) {
    return Extraction(archive, target, maxContentBytes, std::move(stop)).run();
}

}  // namespace FineTuneData
