// This process's memory as Linux reports it in /proc/self/status, and the memory the system can still
// give it (/proc/meminfo). The peak resident memory (VmHWM) can be reset, so a run or a benchmark can
// measure its own peak.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform::ProcessMemory {

// Resets the peak to the current resident memory; false where the system does not allow it.
bool resetPeak() noexcept;

// A field of /proc/self/status counted in kB ("VmHWM", "VmRSS", "RssAnon", "RssFile"), in bytes; no
// value when the kernel does not report it. Never throws.
std::optional<std::uint64_t> statusBytes(std::string_view field) noexcept;

// The memory the system can give to processes without swapping (MemAvailable of /proc/meminfo: free
// memory plus the caches it can drop), in bytes; no value when the kernel does not report it. Never
// throws.
std::optional<std::uint64_t> availableSystemBytes() noexcept;

// The peak resident memory since the last reset (or since the process started), in bytes.
inline std::optional<std::uint64_t> peakBytes() noexcept { return statusBytes("VmHWM"); }

}  // namespace Platform::ProcessMemory
