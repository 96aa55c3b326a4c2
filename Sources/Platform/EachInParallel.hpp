// Independent jobs spread over the cores: each thread takes the next job when it is done with one.
#pragma once

#include "Platform/UsableCores.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

// Runs job(i) for every i below `count`, in ascending order of taking, on the cores this process
// may use (the calling thread among them). Blocks until every job ended; then rethrows
// the failure of the lowest failed index, so the same faults always give the same error.
template <typename Job>
void eachInParallel(std::size_t count, const Job& job) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    std::size_t failedIndex = count;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                const std::scoped_lock guard(lock);
                if (i < failedIndex) {
                    failure = std::current_exception();
                    failedIndex = i;
                }
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(usableCores()), count);
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Platform
