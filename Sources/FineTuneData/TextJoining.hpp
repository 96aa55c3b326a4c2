// Joining pieces of text with a separator, and collapsing white space into single spaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData {

std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The runs of characters between white space (line breaks included), joined by single spaces.
std::string collapsingWhiteSpace(std::string_view text);

}  // namespace FineTuneData
