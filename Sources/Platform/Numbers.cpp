/*
 * Parses and formats decimal number text with std::from_chars and fmt, neither of which consults
 * the process locale.
 */
#include "Platform/Numbers.hpp"

#include <fmt/format.h>

#include <charconv>

namespace Platform::Numbers {

std::optional<std::int64_t> parseInt(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars accepts no leading space or '+' and reports out-of-range values as an error, so
    // "+5", " 5" and "5x" all give no value.
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string fixed(double value, int decimals) {
    // The precision comes from the second argument at run time, so fixed(2.5, 2) gives "2.50".
    return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace Platform::Numbers
