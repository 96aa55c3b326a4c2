// A single worker thread with a queue of tasks.
#include "SpeechRuntime/ComputeThread.hpp"

#include <ATen/Parallel.h>
#include <torch/torch.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace SpeechRuntime::ComputeThread {
namespace {

class Worker {
public:
    Worker() : thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~Worker() {
        {
            const std::scoped_lock guard(lock_);
            thread_.request_stop();
        }
        wake_.notify_all();
    }

    void run(const std::function<void()>& task) {
        std::packaged_task<void()> job(task);
        std::future<void> done = job.get_future();
        {
            const std::scoped_lock guard(lock_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
        done.get();
    }

private:
    void loop(const std::stop_token& stop) {
        // Gradients are never needed here; inference mode also skips version counting.
        c10::InferenceMode inference;
        while (true) {
            std::packaged_task<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // A new thread's worker team has the default size, not torch's thread count: take
            // the count set last (tests and benchmarks change it), for torch's loops and the BLAS.
            at::init_num_threads();
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    std::jthread thread_;  // last: starts once the queue exists
};

}  // namespace

void runTask(const std::function<void()>& task) {
    static Worker worker;
    worker.run(task);
}

}  // namespace SpeechRuntime::ComputeThread
