#include "Platform/MappedFile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"

namespace Platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw FileError(fmt::format("Could not {} the file {}: {}", what, path, std::strerror(error)),
                    std::strerror(error));
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; the descriptor
    // only serves to learn the type and to map, so the flag changes nothing for a regular file.
    // The mapping outlives the descriptor.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen()) {
        fail("open", path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail("read", path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        fail("read", path, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        const std::string reason = "it is not a regular file (a pipe, socket or device)";
        throw FileError(fmt::format("Could not read the file {}: {}.", path, reason), reason);
    }
    if (status.st_size == 0) {
        return;  // mmap refuses a length of zero; an empty file maps to no bytes
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping == MAP_FAILED) {
        fail("map", path, errno);
    }
    data_ = static_cast<const std::uint8_t*>(mapping);
    size_ = size;
}

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The whole pages that hold bytes [offset, offset + length) of the mapping, clipped to its end;
// none when the mapping is empty or the range starts past it.
std::optional<std::span<std::uint8_t>> MappedFile::pagesOf(std::size_t offset, std::size_t length) const noexcept {
    if (data_ == nullptr || offset >= size_) {
        return std::nullopt;
    }
    length = std::min(length, size_ - offset);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = offset / page * page;
    return std::span<std::uint8_t>(const_cast<std::uint8_t*>(data_) + first, offset + length - first);
}

void MappedFile::prefetch(std::size_t offset, std::size_t length) const noexcept {
    const auto pages = pagesOf(offset, length);
    if (!pages) {
        return;
    }
    // Kernels before 5.14 do not know MADV_POPULATE_READ; read-ahead is the next best hint.
    if (::madvise(pages->data(), pages->size(), MADV_POPULATE_READ) != 0) {
        ::madvise(pages->data(), pages->size(), MADV_WILLNEED);
    }
}

void MappedFile::dropPages(std::size_t offset, std::size_t length) const noexcept {
    // The mapping is private and never written, so every page dropped here reads back from the
    // file as it was, even where a neighbouring range is still being read.
    if (const auto pages = pagesOf(offset, length)) {
        ::madvise(pages->data(), pages->size(), MADV_DONTNEED);
    }
}

void MappedFile::release() noexcept {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace Platform
