// A pipe for tests: a read that blocks until the write end closes (a job stuck in a blocking call
// that no stop request reaches), and a write end whose every copy must close before the read end
// sees the hang-up (what tells that a passed-on descriptor was closed).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

class Pipe {
public:
    Pipe() {
        if (::pipe(ends_) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    ~Pipe() {
        closeWriteEnd();
        ::close(ends_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writeEnd() const { return ends_[1]; }

    void closeWriteEnd() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
    }

    // Blocks until a byte arrives or every write end is closed.
    void waitForWriterToClose() const {
        char byte = 0;
        (void)::read(ends_[0], &byte, 1);
    }

    // True once every copy of the write end, in any process, is closed.
    bool hungUp() const {
        pollfd entry{ends_[0], POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) != 0;
    }

private:
    int ends_[2] = {-1, -1};
};
