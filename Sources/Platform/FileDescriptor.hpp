// An owned POSIX file descriptor and a complete write to one.
#pragma once

#include <cstddef>
#include <utility>

namespace Platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        close();
        fd_ = fd;
    }
    // Closes now and returns 0, or the error number of a failed close: on some file systems that is
    // where a lost write is first reported.
    int close() noexcept;

private:
    int fd_;
};

// Writes every byte, retrying short and interrupted writes; returns 0 or the error number.
int writeAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace Platform
