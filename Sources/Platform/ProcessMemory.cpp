/*
 * Reads memory figures from Linux /proc text files and resets the peak resident size through
 * clear_refs. Each call opens the file anew, and every function catches its own exceptions to keep
 * its noexcept promise.
 */
#include "Platform/ProcessMemory.hpp"

#include <charconv>
#include <fstream>
#include <string>

namespace Platform::ProcessMemory {

bool resetPeak() noexcept {
    try {
        // "5" resets the high-water mark of the resident set (see proc(5), /proc/[pid]/clear_refs).
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        // The stream state is false when the file could not be opened or the write did not reach
        // the kernel.
        return static_cast<bool>(clear);
    } catch (...) {
        return false;
    }
}

namespace {

// A "Field:   1234 kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> kilobyteField(const char* file, std::string_view field) noexcept {
    try {
        std::ifstream status(file);
        std::string line;
        while (std::getline(status, line)) {
            // Demanding ':' right after the name keeps a prefix from matching a longer field: for
            // field "Rss", the line "RssAnon: 12 kB" has 'A' at index 3 and is skipped.
            if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') {
                continue;
            }
            // This skips the colon and padding. For "VmHWM:   1234 kB", parsing starts at "1234",
            // stops at the space, and gives 1234 * 1024 = 1263616 bytes.
            const auto begin = line.find_first_of("0123456789");
            if (begin == std::string::npos) {
                return std::nullopt;
            }
            std::uint64_t kilobytes = 0;
            const auto [end, error] = std::from_chars(line.data() + begin, line.data() + line.size(), kilobytes);
            if (error != std::errc{}) {
                return std::nullopt;
            }
            return kilobytes * 1024;
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> statusBytes(std::string_view field) noexcept {
    return kilobyteField("/proc/self/status", field);
}

std::optional<std::uint64_t> availableSystemBytes() noexcept { return kilobyteField("/proc/meminfo", "MemAvailable"); }

}  // namespace Platform::ProcessMemory
