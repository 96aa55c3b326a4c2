/*
 * Tests the job runner as the calling code uses it. Jobs take a stop token, and each start returns
 * a stop source for that job alone. running() counts the jobs still alive, and stopAll(grace)
 * reports whether every job ended within the grace. postTo hands a call from a job to the main
 * thread, which runs it only while the main thread processes events, so each test pumps events
 * before it checks results. leave saves the settings, then either returns once the jobs end or
 * ends the process if a job stays stuck.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "../Support/TempFolder.hpp"
#include "EventLoop.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"
#include "Pipe.hpp"

using OrvelinFineTune::Settings;
using OrvelinFineTune::WorkerThreads;
using namespace std::chrono_literals;

namespace {

// Blocks until a stop is requested on the token. Nothing ever notifies this local condition
// variable and the predicate is always false, so the stop request is the only thing that wakes the
// wait.
void waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

}  // namespace

// Two jobs each post 2000 calls. Only the order within each job is checked, because the two jobs'
// calls may interleave in any way.
TEST(WorkerThreads, ResultsReachTheMainThreadInTheOrderEachJobSentThem) {
    QObject receiver;
    std::vector<int> first;
    std::vector<int> second;
    bool allOnMainThread = true;
    QThread* const mainThread = QThread::currentThread();
    {
        WorkerThreads workers;
        // Builds a job that appends to the given vector, so the two jobs share one body but fill
        // separate results.
        const auto job = [&](std::vector<int>& into) {
            return [&receiver, &into, &allOnMainThread, mainThread](std::stop_token) {
                for (int i = 0; i < 2000; ++i) {
                    // mainThread by value: the job's own copy is gone once the job ends, before
                    // the main thread runs the last of these calls.
                    OrvelinFineTune::postTo(&receiver, [&into, &allOnMainThread, mainThread, i] {
                        allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
                        into.push_back(i);
                    });
                }
            };
        };
        workers.start(job(first));
        workers.start(job(second));
        // The posted calls run only inside this event pumping, so both vectors fill here and not
        // on the worker threads.
        ASSERT_TRUE(runEventsUntil([&] { return first.size() == 2000 && second.size() == 2000; }));
        EXPECT_TRUE(workers.stopAll(1s));
    }
    // Checked after the block ends, so the workers are already destroyed and no further call can
    // still change the flag.
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(first[i], i);
        ASSERT_EQ(second[i], i);
    }
}

// Stopping the workers first makes sure the call is posted before the receiver is destroyed, so
// only the receiver's absence can keep it from running.
TEST(WorkerThreads, ACallPostedToAReceiverThatIsGoneIsDropped) {
    bool called = false;
    {
        WorkerThreads workers;
        auto receiver = std::make_unique<QObject>();
        QObject* const target = receiver.get();
        workers.start([&, target](std::stop_token) { OrvelinFineTune::postTo(target, [&] { called = true; }); });
        ASSERT_TRUE(workers.stopAll(5s));
        receiver.reset();
    }
    // This gives the queued call its one chance to run, and it must not run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(WorkerThreads, StopReachesEachJobAndTheCountFollows) {
    WorkerThreads workers;
    std::stop_source first = workers.start(waitForStop);
    workers.start(waitForStop);
    // A job that throws still ends, so only the two waiting jobs keep the count at 2.
    workers.start([](std::stop_token) { throw std::runtime_error("a job's own failure"); });
    EXPECT_TRUE(runEventsUntil([&] { return workers.running() == 2; }));

    // Stopping one job's own source ends only that job: the count drops from 2 to 1 while the
    // other keeps waiting.
    first.request_stop();
    EXPECT_TRUE(runEventsUntil([&] { return workers.running() == 1; }));
    EXPECT_TRUE(workers.stopAll(5s));
    EXPECT_EQ(workers.running(), 0U);
}

TEST(WorkerThreads, AStuckJobDoesNotHoldUpStoppingLongerThanTheGrace) {
    Pipe blocker;
    WorkerThreads workers;
    // This job ignores its stop token and ends only when the pipe's writer closes.
    workers.start([&](std::stop_token) { blocker.waitForWriterToClose(); });
    const auto started = std::chrono::steady_clock::now();
    // false because the stuck job outlives the 200 ms grace, and the 2 s bound shows stopAll gives
    // up instead of waiting for it.
    EXPECT_FALSE(workers.stopAll(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(workers.running(), 1U);
    // Closing the writer releases the job, so the second stopAll succeeds and no thread is left
    // blocked when the workers go.
    blocker.closeWriteEnd();
    EXPECT_TRUE(workers.stopAll(5s));
}

// leave must save the settings and end the process even though one job never stops. The code after
// leave exits with status 1, so the test fails if leave returns instead.
TEST(WorkerThreads, QuitSavesTheSettingsAndLeavesWithAStuckJob) {
    // The default death test forks without exec, so the child writes where the parent looks.
    const TempFolder folder("quit");
    const auto file = folder / "settings.conf";
    EXPECT_EXIT(
        {
            Pipe blocker;
            WorkerThreads workers;
            workers.start([&](std::stop_token) { blocker.waitForWriterToClose(); });
            Settings settings(file, {}, "/");
            settings.setResourcesFolder("/picked");
            OrvelinFineTune::leave(settings, workers, 300ms, 0);
            std::fprintf(stderr, "leave returned with a stuck job\n");
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    // A fresh Settings on the same file reads back the folder the child set, which shows that
    // leave saved before exiting.
    EXPECT_EQ(Settings(file, {}, "/").resourcesFolder(), std::filesystem::path("/picked"));
}

// The waiting job honours the stop request, so leave returns here instead of ending the process,
// and no job is left running.
TEST(WorkerThreads, QuitReturnsWhenEveryJobEnds) {
    const TempFolder folder("quit");
    WorkerThreads workers;
    workers.start(waitForStop);
    Settings settings(folder / "settings.conf", {}, "/");
    OrvelinFineTune::leave(settings, workers, 5s, 3);
    EXPECT_EQ(workers.running(), 0U);
}
