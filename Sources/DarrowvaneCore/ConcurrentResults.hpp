// Results of parallel jobs gathered under one lock: one slot per job index and the first failure.
// The lock is held only while a result or an error is stored, never while a job works.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/CancellationError.hpp"
#include "Platform/UsableCores.hpp"

namespace DarrowvaneCore {

template <typename Result>
class ConcurrentResults {
public:
    explicit ConcurrentResults(std::size_t count) : storage_(count) {}

    // Runs the producer without the lock and stores its result in slot `index`, or its error when
    // no error was stored before. Never throws; other jobs go on after a failure.
    template <typename Producer>
    void set(std::size_t index, const Producer& produce) noexcept {
        try {
            Result result = produce();
            const std::lock_guard guard(lock_);
            storage_[index] = std::move(result);
        } catch (...) {
            const std::lock_guard guard(lock_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    // The results in index order, or the first recorded failure thrown. Call once every job ended.
    std::vector<Result> values() {
        const std::lock_guard guard(lock_);
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        std::vector<Result> results;
        results.reserve(storage_.size());
        for (std::optional<Result>& slot : storage_) {
            if (!slot) {
                throw std::logic_error("a parallel job ended without a result");
            }
            results.push_back(std::move(*slot));
        }
        return results;
    }

private:
    std::mutex lock_;
    std::vector<std::optional<Result>> storage_;
    std::exception_ptr failure_;
};

// Runs job(i) for every i of `order` on a bounded pool of threads (one per processor core, no more
// than there are jobs), starting them in that order, and returns when all have ended. Jobs must
// not throw. When a stop is requested, no further job starts and CancellationError is thrown once
// the running ones ended.
template <typename Job>
void forEachIndexInParallel(std::span<const std::size_t> order, const std::stop_token& stop, const Job& job) {
    std::mutex nextLock;
    std::size_t next = 0;
    const auto worker = [&] {
        while (!stop.stop_requested()) {
            std::size_t index = 0;
            {
                const std::lock_guard guard(nextLock);
                if (next == order.size()) {
                    return;
                }
                index = order[next++];
            }
            job(index);
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(Platform::usableCores()), order.size());
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back(worker);
        }
    }
    Platform::checkCancellation(stop);
}

// The same for every i below count, in ascending order.
template <typename Job>
void forEachIndexInParallel(std::size_t count, const std::stop_token& stop, const Job& job) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    forEachIndexInParallel(std::span<const std::size_t>(order), stop, job);
}

}  // namespace DarrowvaneCore
