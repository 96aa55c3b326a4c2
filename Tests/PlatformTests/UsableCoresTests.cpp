#include "Platform/UsableCores.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

// A process pinned to one core (taskset -c 0) must size its pools for one core, not for the machine.
TEST(UsableCores, FollowThePinningNotTheMachine) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(Platform::usableCores(), CPU_COUNT(&original));
    EXPECT_LE(Platform::usableCores(), static_cast<int>(std::thread::hardware_concurrency()));

    int first = 0;
    while (!CPU_ISSET(first, &original)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int pinned = Platform::usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(pinned, 1);
}
