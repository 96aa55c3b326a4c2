/*
 * Builds FineTuningError messages meant for the user. One case is a token limit above the
 * checkpoint's decoder positions. The other is a failure inside the array library, sorted by its
 * first line into running out of memory (with the block size when the allocator states it) or any
 * other failure, quoted briefly.
 */
#include "QuillmarkCore/FineTuningError.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <system_error>

namespace QuillmarkCore {

FineTuningError::FineTuningError(Case which, const std::string& message) : std::runtime_error(message), which_(which) {}

FineTuningError FineTuningError::tooManyTokens(std::int64_t maxTokens, std::int64_t positions,
                                               const std::filesystem::path& source) {
    return {Case::tooManyTokens,
            fmt::format("The token limit maxTokens is {}, but the base checkpoint {} reads at most {} tokens. Set "
                        "maxTokens to {} or less.",
                        maxTokens, source.string(), positions, positions)};
}

FineTuningError FineTuningError::arrayLibrary(const std::string& message) {
    // Only the first line is searched and quoted, so whatever the library puts after a newline
    // never reaches the user.
    std::string line = message.substr(0, message.find('\n'));
    const bool memory = line.find("allocate memory") != std::string::npos ||
                        line.find("not enough memory") != std::string::npos ||
                        line.find("out of memory") != std::string::npos;
    if (memory) {
        // The allocator says "you tried to allocate <n> bytes".
        std::string size;
        const std::string marker = "tried to allocate ";
        if (const auto at = line.find(marker); at != std::string::npos) {
            const char* first = line.data() + at + marker.size();
            double bytes = 0;
            // The size is shown only when a number parses and is followed by " bytes". For
            // example, "3221225472 bytes" becomes 3.2 GB. Otherwise the message goes without a
            // size.
            if (const auto [end, error] = std::from_chars(first, line.data() + line.size(), bytes);
                error == std::errc{} && std::string_view(end).starts_with(" bytes")) {
                size = fmt::format(" (a block of {:.1f} GB could not be allocated)", bytes / 1e9);
            }
        }
        return {Case::outOfMemory,
                fmt::format("The computer ran out of memory while fine-tuning{}. Close other programs, or lower the "
                            "batch size, maxTokens or the rank, or adapt the decoder only, and start again.",
                            size)};
    }
    // Trailing dots and spaces are stripped because the message adds its own full stop, so "bad
    // shape. " ends as "bad shape.".
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) {
        line.pop_back();
    }
    return {Case::arrayLibrary, fmt::format("Fine-tuning failed inside the array library: {}.", line)};
}

}  // namespace QuillmarkCore
