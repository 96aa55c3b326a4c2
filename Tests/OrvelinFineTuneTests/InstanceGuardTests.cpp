/*
 * Checks InstanceGuard's lock file. othersRunning is false while the guard is alone, and true
 * while an OtherInstance holds the same file or a second guard in this process does. It is also
 * true at once when the lock file cannot be made, and within a bounded wait when another holder
 * keeps the file exclusively locked.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "../Support/TempFolder.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OtherInstance.hpp"

using OrvelinFineTune::InstanceGuard;

TEST(InstanceGuard, AloneUntilAnotherInstanceHoldsTheLock) {
    const TempFolder folder("guard");
    const auto lockFile = folder / "home" / ".instance-lock";
    InstanceGuard guard(lockFile);
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    EXPECT_FALSE(guard.othersRunning());
    EXPECT_FALSE(guard.othersRunning()) << "asking keeps this instance's own lock";

    OtherInstance other(lockFile);
    // Asked twice, to show the answer does not change just from being asked.
    EXPECT_TRUE(guard.othersRunning());
    EXPECT_TRUE(guard.othersRunning());

    other.end();
    EXPECT_FALSE(guard.othersRunning()) << "a process that ended holds nothing";
}

TEST(InstanceGuard, TwoGuardsOfOneProcessSeeEachOther) {
    const TempFolder folder("guard");
    InstanceGuard first(folder / ".instance-lock");
    InstanceGuard second(folder / ".instance-lock");
    EXPECT_TRUE(first.othersRunning());
    EXPECT_TRUE(second.othersRunning());
}

TEST(InstanceGuard, AGuardWithoutALockFileAssumesOthers) {
    const TempFolder folder("guard");
    // "file" is a plain file, so no lock file can be created beneath it. The guard must then
    // assume others, without waiting.
    folder.write("file", "not a folder");
    const auto started = std::chrono::steady_clock::now();
    InstanceGuard guard(folder / "file" / ".instance-lock");
    EXPECT_TRUE(guard.othersRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(InstanceGuard, AFileHeldExclusivelyElsewhereHoldsUpTheStartForAboutASecondAtMost) {
    const TempFolder folder("guard");
    // LOCK_EX holds the file exclusively. The three-second bound allows for the guard's wait of
    // about a second before it gives up.
    OtherInstance holder(folder / ".instance-lock", LOCK_EX);
    const auto started = std::chrono::steady_clock::now();
    InstanceGuard guard(folder / ".instance-lock");
    EXPECT_TRUE(guard.othersRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}
