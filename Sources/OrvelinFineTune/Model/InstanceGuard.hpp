// Tells whether another instance of the application runs for the same user, so that start-up
// never removes unpacked inputs a second instance may be reading.
//
// Every instance holds a shared lock (flock) on one lock file for its whole life. To ask whether
// it is alone, an instance tries to turn its lock exclusive without waiting: that succeeds only
// when no other instance holds the file. The lock returns to shared right after. The kernel drops
// the lock of a process that ends in any way, so a crashed instance never counts.
#pragma once

#include <filesystem>

#include "Platform/FileDescriptor.hpp"

namespace OrvelinFineTune {

class InstanceGuard {
public:
    // Opens (creating it and its folders) the lock file and takes the shared lock, waiting at most
    // about a second for an instance that is asking at that moment. Never throws: when the file
    // cannot be opened or locked the guard holds nothing and `othersRunning` answers true, so
    // nothing shared is removed.
    explicit InstanceGuard(const std::filesystem::path& lockFile);

    // True when another instance holds the lock file, or when this guard could not take it.
    // Blocks for at most about a second.
    bool othersRunning();

private:
    bool takeShared();

    Platform::FileDescriptor file_;
};

}  // namespace OrvelinFineTune
