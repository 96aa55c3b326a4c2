#include "SpeechRuntime/StepThreads.hpp"

#include <Platform/UsableCores.hpp>

#include <ATen/Parallel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace SpeechRuntime::StepThreads {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to cover the serial work between two loops of a step (a layer normalisation, a
// residual sum), short enough that idle threads cost nothing noticeable.
constexpr auto spinTime = std::chrono::microseconds(300);

void pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

// The generation of a loop in the top 24 bits of the range counter, so a thread that took its view of
// a loop late can only take ranges of that loop while it still runs. The 40 bits below hold the start
// of the next range, which stays under twice the largest count.
constexpr int generationShift = 40;
constexpr std::uint64_t indexMask = (std::uint64_t{1} << generationShift) - 1;

class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this, i] { serve(i + 1); });
        }
    }

    ~Pool() {
        stopping_ = true;
        {
            const std::lock_guard lock(sleepMutex_);
            generation_.fetch_add(1);
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int workers() const { return static_cast<int>(threads_.size()); }

    void run(std::int64_t count, std::int64_t chunk, int participants,
             const std::function<void(std::int64_t, std::int64_t)>& work) {
        const std::lock_guard turn(callerMutex_);
        const std::uint64_t generation = generation_.load() + 1;
        Loop& loop = loops_[generation % loops_.size()];
        loop.work.store(&work, std::memory_order_relaxed);
        loop.count.store(count, std::memory_order_relaxed);
        loop.chunk.store(chunk, std::memory_order_relaxed);
        loop.participants.store(participants, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        next_.store(generation << generationShift, std::memory_order_release);
        generation_.store(generation);
        if (sleepers_.load() > 0) {
            { const std::lock_guard lock(sleepMutex_); }
            wake_.notify_all();
        }
        runShare(generation);
        // Only finished ranges are waited for: a worker that was descheduled before it took one no
        // longer holds the loop up, and any range it tries to take later belongs to a loop that is over.
        while (done_.load(std::memory_order_acquire) < count) {
            pause();
        }
    }

private:
    // One loop's description. A loop's slot is written again only four loops later, by which time its
    // generation is gone from the range counter, so a range taken by compare-and-swap was described
    // by the values read before it.
    struct Loop {
        std::atomic<const std::function<void(std::int64_t, std::int64_t)>*> work{nullptr};
        std::atomic<std::int64_t> count{0};
        std::atomic<std::int64_t> chunk{0};
        std::atomic<int> participants{0};
    };

    // Takes ranges of the loop of `generation` until none is left, so a thread that starts late or
    // runs slow takes fewer.
    void runShare(std::uint64_t generation) {
        const Loop& loop = loops_[generation % loops_.size()];
        std::uint64_t next = next_.load(std::memory_order_acquire);
        while (true) {
            if ((next >> generationShift) != (generation & (~std::uint64_t{0} >> generationShift))) {
                return;
            }
            const std::int64_t count = loop.count.load(std::memory_order_relaxed);
            const std::int64_t chunk = loop.chunk.load(std::memory_order_relaxed);
            const auto begin = static_cast<std::int64_t>(next & indexMask);
            if (begin >= count) {
                return;
            }
            if (!next_.compare_exchange_weak(next, next + static_cast<std::uint64_t>(chunk), std::memory_order_acq_rel)) {
                continue;
            }
            const std::int64_t end = std::min(count, begin + chunk);
            (*loop.work.load(std::memory_order_relaxed))(begin, end);
            done_.fetch_add(end - begin, std::memory_order_release);
            next = next_.load(std::memory_order_acquire);
        }
    }

    void serve(int participant) {
        std::uint64_t seen = 0;
        while (true) {
            const auto deadline = Clock::now() + spinTime;
            while (generation_.load() == seen && Clock::now() < deadline) {
                pause();
            }
            if (generation_.load() == seen) {
                sleepers_.fetch_add(1);
                std::unique_lock lock(sleepMutex_);
                wake_.wait(lock, [&] { return generation_.load() != seen; });
                sleepers_.fetch_sub(1);
            }
            seen = generation_.load();
            if (stopping_) {
                return;
            }
            if (participant < loops_[seen % loops_.size()].participants.load(std::memory_order_relaxed)) {
                runShare(seen);
            }
        }
    }

    std::vector<std::thread> threads_;
    std::mutex callerMutex_;
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::array<Loop, 4> loops_;
    std::atomic<std::uint64_t> next_{0};      // generation and start of the next range to take
    std::atomic<std::int64_t> done_{0};       // items of the current loop finished
};

Pool& pool() {
    static Pool instance(std::max(0, Platform::usableCores() - 1));
    return instance;
}

}  // namespace

void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& work) {
    if (count <= 0) {
        return;
    }
    const std::int64_t byGrain = (count + std::max<std::int64_t>(grain, 1) - 1) / std::max<std::int64_t>(grain, 1);
    Pool& threads = pool();
    const auto participants = static_cast<int>(
        std::min<std::int64_t>({byGrain, static_cast<std::int64_t>(at::get_num_threads()), threads.workers() + 1}));
    if (participants <= 1) {
        work(0, count);
        return;
    }
    // Four ranges per thread leave room to even out; none smaller than the grain.
    const std::int64_t chunk = std::max(std::max<std::int64_t>(grain, 1), (count + 4 * participants - 1) / (4 * participants));
    threads.run(count, chunk, participants, work);
}

}  // namespace SpeechRuntime::StepThreads
