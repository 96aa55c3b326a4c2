/*
 * Writes a weight file with positioned writes. The constructor reserves a zeroed header, each
 * append() puts a descriptor, the data and zero padding at position_, and finish() writes the
 * record count and version at byte 0 and then closes. An fd_ of -1 marks a finished or moved-from
 * writer, and append() and finish() then throw std::logic_error. position_ and count_ change only
 * after all of a record's writes succeed.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/LittleEndian.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "Platform/Files.hpp"

namespace DarrowvaneCore {
namespace {

constexpr std::uint64_t recordSize = 64;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw Platform::FileError(fmt::format("Could not {} the file {}: {}", what, path.string(), std::strerror(error)));
}

// Writes all bytes at the offset, retrying short writes and interruptions; errno on failure.
int writeAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        // pwrite takes an explicit offset, so nothing relies on the descriptor's file position. A
        // short write resumes with the remaining bytes at the advanced offset.
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

}  // namespace

MILBlobWriter::MILBlobWriter(const std::filesystem::path& url) : path_(url) {
    // Replace whatever has the name with a new file rather than truncating it in place: a symbolic
    // link there (say, into a template being copied) must never have its target emptied.
    ::unlink(url.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail, rather than reuse or follow, anything that
    // reappears under the name after the unlink.
    fd_ = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail("create", url, errno);
    }
    // finish() fills only the first 8 of these bytes; the rest stay zero.
    const std::array<std::uint8_t, 64> header{};
    if (const int error = writeAt(fd_, header, 0); error != 0) {
        // A throwing constructor gets no destructor call, so the descriptor is closed here before
        // the error.
        closeQuietly();
        fail("write", url, error);
    }
}

MILBlobWriter::~MILBlobWriter() { closeQuietly(); }

// The source is left with fd -1, so its destructor closes nothing.
MILBlobWriter::MILBlobWriter(MILBlobWriter&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      position_(other.position_),
      count_(other.count_) {}

MILBlobWriter& MILBlobWriter::operator=(MILBlobWriter&& other) noexcept {
    if (this != &other) {
        // This writer's own file is closed unfinished before it takes over the other's, so it is
        // left without its header.
        closeQuietly();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        position_ = other.position_;
        count_ = other.count_;
    }
    return *this;
}

std::uint64_t MILBlobWriter::append(MILBlobDataType type, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        throw std::logic_error("a finished weight file cannot take more blobs");
    }
    if (count_ == std::numeric_limits<std::uint32_t>::max()) {
        throw ExportError::invalidFile(path_.string() + " cannot hold more than 4294967295 blobs");
    }
    const std::uint64_t record = position_;
    const std::uint64_t size = bytes.size();
    // Padding brings the data up to a multiple of 64. For example, 100 bytes get 28, while 128
    // bytes get 0 because of the outer % 64.
    const std::uint64_t padding = (recordSize - size % recordSize) % recordSize;

    std::array<std::uint8_t, recordSize> descriptor{};
    LittleEndian::write(descriptor, 0xDEADBEEF, 4);
    LittleEndian::write(std::span(descriptor).subspan(4), static_cast<std::uint32_t>(type), 4);
    LittleEndian::write(std::span(descriptor).subspan(8), size, 8);
    // The data offset always points right behind the descriptor.
    LittleEndian::write(std::span(descriptor).subspan(16), record + recordSize, 8);
    const std::array<std::uint8_t, recordSize> zeros{};

    int error = writeAt(fd_, descriptor, record);
    if (error == 0) {
        error = writeAt(fd_, bytes, record + recordSize);
    }
    if (error == 0) {
        error = writeAt(fd_, std::span(zeros).first(padding), record + recordSize + size);
    }
    if (error != 0) {
        // Drop whatever part of the record made it, so the file still ends at `position`.
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, static_cast<off_t>(position_));
        fail("write", path_, error);
    }
    // For example, a record at 64 holding 100 bytes puts the next record at 64 + 64 + 100 + 28 =
    // 256.
    position_ = record + recordSize + size + padding;
    ++count_;
    return record;
}

void MILBlobWriter::finish(Flush flush) {
    if (fd_ < 0) {
        throw std::logic_error("a weight file can be finished only once");
    }
    std::array<std::uint8_t, 8> header{};
    LittleEndian::write(header, count_, 4);
    LittleEndian::write(std::span(header).subspan(4), 2, 4);
    int error = writeAt(fd_, header, 0);
    // The sync is skipped when the header write already failed or the caller flushes later.
    if (error == 0 && flush == Flush::now && ::fsync(fd_) != 0) {
        error = errno;
    }
    // fd_ is cleared before closing, so even a failed finish() leaves the writer finished. The
    // first error found is the one reported.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        fail("write", path_, error);
    }
}

// Used by the destructor and by move assignment. A close error is ignored because neither can
// throw.
void MILBlobWriter::closeQuietly() noexcept {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

}  // namespace DarrowvaneCore
