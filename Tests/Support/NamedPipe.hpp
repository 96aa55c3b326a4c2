// A named pipe standing where a reader expects a file, for tests that readers refuse it at once.
// A reader that opens the pipe and waits for a writer would hang the test for ever, so while an
// action runs a watcher keeps looking for such a reader; when it finds one it opens the pipe for
// writing and closes it again, which frees the reader, and records that a reader had been stuck.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error("could not make the named pipe " + path_.string());
        }
    }

    const std::filesystem::path& path() const { return path_; }

    // Runs the action and returns whether a reader was found waiting on the pipe meanwhile.
    template <typename Action>
    bool readerWaitedDuring(Action&& action) const {
        std::atomic<bool> waited = false;
        std::jthread watcher([this, &waited](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // Opening for writing without blocking succeeds only while some reader has the pipe open.
            while (true) {
                wake.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
                if (stop.stop_requested()) {
                    return;
                }
                const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    waited = true;
                    ::close(writer);
                }
            }
        });
        action();
        return waited;
    }

private:
    std::filesystem::path path_;
};
