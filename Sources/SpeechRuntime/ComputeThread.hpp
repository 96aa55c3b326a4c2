// The one thread on which the speech runtime does its tensor work. Every opened runtime and every
// concurrent call hands its forward passes to this thread and waits for them, so the machine's
// cores are used by one team of worker threads at a time: calls from several threads never
// oversubscribe the cores (each caller thread would otherwise bring its own spinning team), and
// each forward pass still runs on all of them.
// Internal to the speech runtime.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace SpeechRuntime::ComputeThread {

// Runs the task on the compute thread, in turn with the tasks of other callers, and blocks until
// it has run; rethrows what it threw. A task must not call run() itself.
void runTask(const std::function<void()>& task);

// The same for a task with a result.
template <typename Task>
auto run(Task&& task) -> std::invoke_result_t<Task&> {
    using Result = std::invoke_result_t<Task&>;
    if constexpr (std::is_void_v<Result>) {
        runTask(task);
    } else {
        std::optional<Result> result;
        runTask([&] { result.emplace(task()); });
        return std::move(*result);
    }
}

}  // namespace SpeechRuntime::ComputeThread
