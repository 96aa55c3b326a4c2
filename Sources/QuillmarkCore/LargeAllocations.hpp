// How the process's heap treats large blocks while the engine trains.
#pragma once

namespace QuillmarkCore {

// Makes every later allocation of 1 MiB or more a mapping of its own, returned to the system as soon
// as it is freed. Process-wide and idempotent; never throws.
void mapLargeAllocationsDirectly();

}  // namespace QuillmarkCore
