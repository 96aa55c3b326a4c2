#include "OrvelinFineTune/Model/InstanceGuard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace OrvelinFineTune {
namespace {

// Another instance holds the lock exclusive only while it asks, which takes microseconds; a longer
// wait means something else holds the file, and the guard gives up rather than hang the start.
constexpr auto sharedWait = std::chrono::seconds(1);
constexpr auto retryPause = std::chrono::milliseconds(10);

int lockFile(int fd, int operation) {
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

InstanceGuard::InstanceGuard(const std::filesystem::path& lockFile) {
    std::error_code ignored;
    std::filesystem::create_directories(lockFile.parent_path(), ignored);
    file_.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file_.isOpen() && !takeShared()) {
        file_.reset();
    }
}

bool InstanceGuard::takeShared() {
    const auto deadline = std::chrono::steady_clock::now() + sharedWait;
    while (lockFile(file_.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(retryPause);
    }
    return true;
}

bool InstanceGuard::othersRunning() {
    if (!file_.isOpen()) {
        return true;
    }
    // Converting a flock is not atomic: a failed try may already have dropped the shared lock, so
    // the shared lock is taken again whatever the answer.
    const bool alone = lockFile(file_.get(), LOCK_EX | LOCK_NB) == 0;
    return !takeShared() || !alone;
}

}  // namespace OrvelinFineTune
