// Locale-free number text. The application sets the user's locale (a Russian one writes "2,5"),
// so number text in files, logs and parsing never goes through the C locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Numbers {

// The whole text as a decimal integer (optional leading '-'); no value otherwise.
std::optional<std::int64_t> parseInt(std::string_view text);
// The whole text as a decimal floating-point number ("2.5", "-1e3"); no value otherwise.
std::optional<double> parseDouble(std::string_view text);

// Fixed notation with the given number of decimals and a full stop: fixed(7.25, 1) == "7.2".
std::string fixed(double value, int decimals);

}  // namespace Platform::Numbers
