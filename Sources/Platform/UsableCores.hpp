// How many cores this process may run on.
#pragma once

namespace Platform {

// The cores of this process's CPU affinity (what taskset or a container allows), at least 1.
// std::thread::hardware_concurrency counts every core of the machine, so a pool sized by it
// oversubscribes a process pinned to fewer.
int usableCores();

}  // namespace Platform
