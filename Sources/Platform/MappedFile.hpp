// A whole file mapped read-only into memory for as long as the object lives. Weight files and
// checkpoints are hundreds of megabytes: mapping them lets readers touch only the bytes they use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace Platform {

class MappedFile {
public:
    // Maps the whole file; blocks briefly. Throws FileError (with the path and the system's reason)
    // when it cannot be opened or mapped, or is not a regular file: a pipe or a device named like
    // a weight file is refused at once instead of waiting for a writer. An empty file gives empty
    // bytes.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

    // Asks the system to map the given byte range now, in one call, instead of one page fault at a
    // time as it is read. Only a hint: never fails, and a range outside the file is clipped.
    void prefetch(std::size_t offset, std::size_t length) const noexcept;

    // Takes the pages of the given byte range (and of the pages it starts and ends in) out of this
    // process's resident memory, so a file read once from end to end does not pile up there; they
    // stay in the system's file cache, and reading them again maps them again. Only a hint: never
    // fails, and a range outside the file is clipped.
    void dropPages(std::size_t offset, std::size_t length) const noexcept;

private:
    std::optional<std::span<std::uint8_t>> pagesOf(std::size_t offset, std::size_t length) const noexcept;
    void release() noexcept;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Platform
