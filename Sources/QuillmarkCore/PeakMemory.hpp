// The process's peak resident memory, which the engine reports after training. Linux keeps it as
// VmHWM in /proc/self/status and lets a process reset it, so a run can measure its own peak.
#pragma once

#include <cstdint>
#include <optional>

namespace QuillmarkCore::PeakMemory {

// Resets the peak to the current resident memory. Never throws; without /proc it does nothing.
void reset();

// The peak resident memory since the last reset (or since the process started) in bytes; no value
// when the kernel does not report it. Never throws.
std::optional<std::uint64_t> bytes();

}  // namespace QuillmarkCore::PeakMemory
