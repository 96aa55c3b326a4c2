// A child process that holds the instance lock file shared, the way a second running instance of
// the application does, until the test ends it; or exclusive, the way something that never lets
// go of the file would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

class OtherInstance {
public:
    explicit OtherInstance(const std::filesystem::path& lockFile, int lockKind = LOCK_SH) {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe failed");
        }
        child_ = ::fork();
        if (child_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (child_ == 0) {
            // Only async-signal-safe calls between fork and exit.
            ::close(ready[0]);
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char answer = fd >= 0 && ::flock(fd, lockKind) == 0 ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = '0';
        const bool read = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (!read || answer != '1') {
            end();
            throw std::runtime_error("the child process could not lock the file");
        }
    }
    ~OtherInstance() { end(); }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;

    // Ends the child; the kernel drops its lock.
    void end() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

private:
    pid_t child_ = -1;
};
