// The step threads cover every index once, whatever the count, grain and callers, also where there
// are more items than a share counts pieces and pieces must hold several.
#include "SpeechRuntime/StepThreads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using SpeechRuntime::StepThreads::parallelFor;

namespace {

// How often parallelFor visited each index of [0, count).
std::vector<int> visits(std::int64_t count, std::int64_t grain) {
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
    parallelFor(count, grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            seen[static_cast<std::size_t>(i)].fetch_add(1);
        }
    });
    std::vector<int> result;
    for (const auto& visitsOfIndex : seen) {
        result.push_back(visitsOfIndex.load());
    }
    return result;
}

}  // namespace

TEST(StepThreads, EveryIndexOnceForAnyCountAndGrain) {
    struct Case {
        std::int64_t count, grain;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 1}, Case{20, 1}, Case{1280, 25}, Case{51866, 25},
                         Case{100, 1000}, Case{33, 0}, Case{1500000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " items, grain " << c.grain);
        EXPECT_EQ(visits(c.count, c.grain), std::vector<int>(static_cast<std::size_t>(c.count), 1));
    }
}

TEST(StepThreads, CallersOnSeveralThreadsTakeTurns) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int caller = 0; caller < 3; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 200; ++round) {
                const std::int64_t count = 100 + caller * 37 + round;
                if (visits(count, 3) != std::vector<int>(static_cast<std::size_t>(count), 1)) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
