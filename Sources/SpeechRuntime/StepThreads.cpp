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

// Each thread's share of a loop's pieces is one word: the loop's generation in the top 24 bits, so a
// thread that took its view of a loop late can take no piece of a later one; then the first piece left
// at the front of the share and the end of what is left at its back, 20 bits each.
constexpr int generationShift = 40;
constexpr int frontShift = 20;
constexpr std::uint64_t pieceMask = (std::uint64_t{1} << frontShift) - 1;
constexpr std::uint64_t positionMask = (std::uint64_t{1} << generationShift) - 1;
constexpr std::int64_t mostPieces = std::int64_t{1} << 19;

std::uint64_t tagOf(std::uint64_t generation) { return generation << generationShift; }

class Pool {
public:
    explicit Pool(int workers) : shares_(static_cast<std::size_t>(workers) + 1) {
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

    void run(std::int64_t count, std::int64_t piece, int participants,
             const std::function<void(std::int64_t, std::int64_t)>& work) {
        const std::lock_guard turn(callerMutex_);
        const std::uint64_t generation = generation_.load() + 1;
        Loop& loop = loops_[generation % loops_.size()];
        loop.work.store(&work, std::memory_order_relaxed);
        loop.count.store(count, std::memory_order_relaxed);
        loop.piece.store(piece, std::memory_order_relaxed);
        loop.participants.store(participants, std::memory_order_relaxed);
        const auto pieces = static_cast<std::uint64_t>((count + piece - 1) / piece);
        const auto sharers = static_cast<std::uint64_t>(participants);
        for (std::uint64_t p = 0; p < sharers; ++p) {
            shares_[p].word.store(tagOf(generation) | (pieces * p / sharers) << frontShift | pieces * (p + 1) / sharers,
                                  std::memory_order_relaxed);
        }
        done_.store(0, std::memory_order_relaxed);
        generation_.store(generation);
        if (sleepers_.load() > 0) {
            { const std::lock_guard lock(sleepMutex_); }
            wake_.notify_all();
        }
        runShare(generation, 0);
        // Only taken pieces are waited for: a worker that was descheduled before it took one no longer
        // holds the loop up, and its share is taken by the others.
        while (done_.load(std::memory_order_acquire) < count) {
            pause();
        }
    }

private:
    // One loop's description. A loop's slot is written again only four loops later, by which time its
    // generation is gone from the shares, so a piece taken by compare-and-swap was described by the
    // values read before it.
    struct Loop {
        std::atomic<const std::function<void(std::int64_t, std::int64_t)>*> work{nullptr};
        std::atomic<std::int64_t> count{0};
        std::atomic<std::int64_t> piece{0};
        std::atomic<int> participants{0};
    };

    struct alignas(64) Share {
        std::atomic<std::uint64_t> word{0};
    };

    // Takes the pieces of the participant's own share from the front, then those left in the others'
    // from their backs, until none of the loop of `generation` is left. Counts its items as done once,
    // at the end, so the threads do not contend for the count after every piece.
    void runShare(std::uint64_t generation, int participant) {
        const Loop& loop = loops_[generation % loops_.size()];
        const std::int64_t count = loop.count.load(std::memory_order_relaxed);
        const std::int64_t piece = loop.piece.load(std::memory_order_relaxed);
        const int participants = loop.participants.load(std::memory_order_relaxed);
        const auto* work = loop.work.load(std::memory_order_relaxed);
        const std::uint64_t tag = tagOf(generation);
        std::int64_t items = 0;
        const auto runPiece = [&](std::uint64_t index) {
            const std::int64_t begin = static_cast<std::int64_t>(index) * piece;
            const std::int64_t end = std::min(count, begin + piece);
            (*work)(begin, end);
            items += end - begin;
        };
        // Returns false once the loop of `generation` is over.
        const auto takeAll = [&](Share& share, bool fromFront) {
            std::uint64_t word = share.word.load(std::memory_order_acquire);
            while (true) {
                if ((word & ~positionMask) != tag) {
                    return false;
                }
                const std::uint64_t front = (word >> frontShift) & pieceMask;
                const std::uint64_t back = word & pieceMask;
                if (front >= back) {
                    return true;
                }
                const std::uint64_t taken = fromFront ? word + (std::uint64_t{1} << frontShift) : word - 1;
                if (share.word.compare_exchange_weak(word, taken, std::memory_order_acq_rel)) {
                    runPiece(fromFront ? front : back - 1);
                    word = share.word.load(std::memory_order_acquire);
                }
            }
        };
        if (takeAll(shares_[static_cast<std::size_t>(participant)], true)) {
            for (int k = 1; k < participants; ++k) {
                if (!takeAll(shares_[static_cast<std::size_t>((participant + k) % participants)], false)) {
                    break;
                }
            }
        }
        if (items > 0) {
            done_.fetch_add(items, std::memory_order_release);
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
                runShare(seen, participant);
            }
        }
    }

    std::vector<std::thread> threads_;
    std::vector<Share> shares_;
    std::mutex callerMutex_;
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::array<Loop, 4> loops_;
    alignas(64) std::atomic<std::int64_t> done_{0};  // items of the current loop finished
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
    // Pieces no smaller than the grain, and few enough to count in a share's word.
    const std::int64_t piece = std::max({grain, std::int64_t{1}, (count + mostPieces - 1) / mostPieces});
    threads.run(count, piece, participants, work);
}

}  // namespace SpeechRuntime::StepThreads
