/*
 * Counts the CPUs that this process's affinity mask allows, falls back to the machine's thread
 * count, and never returns less than 1.
 */
#include "Platform/UsableCores.hpp"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace Platform {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's mask; a failed call or a count of 0 drops to the
    // fallback.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    // hardware_concurrency may return 0, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace Platform
