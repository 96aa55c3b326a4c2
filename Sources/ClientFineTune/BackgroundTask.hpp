// One piece of work on its own thread whose result (or error) the owner takes later. Leaving the
// owner's scope asks the work to stop and waits for the thread, so no background work outlives the
// operation that started it.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace ClientFineTune {

template <typename Result>
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<Result(std::stop_token)> work)
        : future_(promise_.get_future()), thread_([this, work = std::move(work)](std::stop_token stop) {
              try {
                  if constexpr (std::is_void_v<Result>) {
                      work(stop);
                      promise_.set_value();
                  } else {
                      promise_.set_value(work(stop));
                  }
              } catch (...) {
                  promise_.set_exception(std::current_exception());
              }
          }) {}

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask() { cancel(); }  // the thread joins as it is destroyed

    // Asks the work to stop; it sees the request through its stop token.
    void cancel() { thread_.request_stop(); }

    // Waits for the work to end; its outcome stays for value().
    void wait() const { future_.wait(); }

    // Waits and returns the work's result, or throws its error. Call once.
    Result value() { return future_.get(); }

private:
    std::promise<Result> promise_;
    std::future<Result> future_;
    std::jthread thread_;
};

}  // namespace ClientFineTune
