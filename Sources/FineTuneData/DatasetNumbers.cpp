/*
 * Converts computed doubles to 64-bit integers without overflow in the cast, and formats indices
 * and whole numbers as the fixed texts used in clip names and log lines.
 */
#include "FineTuneData/DatasetNumbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace FineTuneData::DatasetNumbers {

std::int64_t truncated(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // Values from 2^63 up, +infinity included, saturate at the maximum.
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t rounded(double value) {
    return truncated(std::round(value));
}

std::string indexText(std::int64_t index) {
    return fmt::format("{:05d}", index);
}

std::string wholeText(double value) {
    char buffer[400];
    // 400 characters exceed the 309 integer digits of the largest finite double, so any value
    // fits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

}  // namespace FineTuneData::DatasetNumbers
