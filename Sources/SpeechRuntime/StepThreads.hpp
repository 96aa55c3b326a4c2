// Threads that share the short loops of a greedy step: the matrix-vector products and the attention
// over heads, some thirty loops of tens of microseconds each per token. Waking a sleeping thread for
// each of them costs more than the loop itself, and libgomp lets its threads sleep almost at once
// whenever the process holds more OpenMP threads than cores, as it does as soon as a recognizer
// runs beside another thread that used torch. These threads keep spinning for a short while after
// each loop, so the next one finds them awake; then they sleep until the next loop.
// Internal to the speech runtime.
#pragma once

#include <cstdint>
#include <functional>

namespace SpeechRuntime::StepThreads {

// Runs work(begin, end) over [0, count) in about equal ranges of at least `grain` items, on the
// calling thread and the pool's threads (no more in all than torch's thread count), and returns when
// every range is done. `work` must not throw nor call parallelFor. Calls from several threads take
// turns.
void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& work);

}  // namespace SpeechRuntime::StepThreads
