/*
 * Joins pieces with the separator placed only between them, so an empty list gives an empty
 * string; collapsing rejoins the words Scoring::words finds with single spaces.
 */
#include "FineTuneData/TextJoining.hpp"

#include "FineTuneData/Scoring.hpp"

namespace FineTuneData {

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

std::string collapsingWhiteSpace(std::string_view text) {
    return joined(Scoring::words(text), " ");
}

}  // namespace FineTuneData
