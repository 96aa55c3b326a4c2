// Peak resident memory from /proc.
#include "QuillmarkCore/PeakMemory.hpp"

#include <charconv>
#include <fstream>
#include <string>

namespace QuillmarkCore::PeakMemory {

void reset() {
    // "5" resets the high-water mark of the resident set (see proc(5), /proc/[pid]/clear_refs).
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::optional<std::uint64_t> bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmHWM:")) {
            continue;
        }
        // Skips the label and the padding up to the first digit. The kernel reports this value in
        // kB.
        const auto begin = line.find_first_of("0123456789");
        if (begin == std::string::npos) {
            return std::nullopt;
        }
        std::uint64_t kilobytes = 0;
        const auto [end, error] = std::from_chars(line.data() + begin, line.data() + line.size(), kilobytes);
        if (error != std::errc{}) {
            return std::nullopt;
        }
        // Example: "VmHWM:    2048 kB" gives 2048 × 1024 = 2097152 bytes.
        return kilobytes * 1024;
    }
    // This is reached when the file is unreadable or has no VmHWM line.
    return std::nullopt;
}

}  // namespace QuillmarkCore::PeakMemory
