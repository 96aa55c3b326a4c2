// Threads that share the short loops of a greedy step: the matrix-vector products, the attention over
// blocks of positions and the choice of the token, some forty loops of tens of microseconds each per
// token. Waking a sleeping thread for each of them costs more than the loop itself, and libgomp lets
// its threads sleep almost at once whenever the process holds more OpenMP threads than cores, as it
// does as soon as a recognizer runs beside another thread that used torch. These threads keep
// spinning for a short while after each loop, so the next one finds them awake; then they sleep until
// the next loop. A loop waits for its ranges to be done, not for every thread to answer, so a thread
// that the system has descheduled holds no loop up unless it took a range.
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
