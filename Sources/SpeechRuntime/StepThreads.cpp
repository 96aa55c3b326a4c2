#include "SpeechRuntime/StepThreads.hpp"

#include <Platform/UsableCores.hpp>

#include <ATen/Parallel.h>

#include <algorithm>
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
        work_ = &work;
        count_ = count;
        chunk_ = chunk;
        participants_ = participants;
        next_.store(0, std::memory_order_relaxed);
        // Every worker answers every loop, taking part or not, so none can still be reading this
        // loop's description when the next caller writes its own.
        remaining_.store(workers());
        generation_.fetch_add(1);
        if (sleepers_.load() > 0) {
            { const std::lock_guard lock(sleepMutex_); }
            wake_.notify_all();
        }
        runShare();
        while (remaining_.load(std::memory_order_acquire) > 0) {
            pause();
        }
    }

private:
    // Takes ranges until none is left, so a thread that starts late or runs slow takes fewer.
    void runShare() {
        while (true) {
            const std::int64_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
            if (begin >= count_) {
                return;
            }
            (*work_)(begin, std::min(count_, begin + chunk_));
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
            if (participant < participants_) {
                runShare();
            }
            remaining_.fetch_sub(1, std::memory_order_release);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex callerMutex_;
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<int> remaining_{0};
    std::atomic<std::int64_t> next_{0};  // start of the next range to take
    std::atomic<bool> stopping_{false};
    // The current loop, written by the caller before it bumps the generation.
    const std::function<void(std::int64_t, std::int64_t)>* work_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t chunk_ = 0;
    int participants_ = 0;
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
