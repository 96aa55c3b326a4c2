// Number helpers of the dataset builder: conversions of computed counts to integers that never
// overflow, and the fixed number texts of clip names and log lines.
#pragma once

#include <cstdint>
#include <string>

namespace FineTuneData::DatasetNumbers {

// The value truncated toward zero, clamped to the 64-bit range; NaN gives 0.
std::int64_t truncated(double value);

// The value rounded to the nearest integer with halves away from zero, clamped like truncated.
std::int64_t rounded(double value);

// The index as printf "%05d" formats it: five digits with leading zeros, more from 100000 on.
std::string indexText(std::int64_t index);

// The value as printf "%.0f" formats it (correctly rounded, halves to even).
std::string wholeText(double value);

}  // namespace FineTuneData::DatasetNumbers
