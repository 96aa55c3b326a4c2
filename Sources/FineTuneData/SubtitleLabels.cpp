// Speaker labels and rolled-up captions.
#include "FineTuneData/SubtitleLabels.hpp"

#include "FineTuneData/Subtitles.hpp"
#include "FineTuneData/TextJoining.hpp"

#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <map>

namespace FineTuneData::Subtitles {
namespace {
namespace Unicode = Platform::Unicode;

// header matches a whole line that is a letter, up to 58 more characters without a colon, white
// space, then a time of one or two digits, a colon and two digits (seconds optional), optionally
// in parentheses. speakerNoise finds bracketed notes, parenthesised notes and times. labelColon
// finds a colon before a space or the end. labelBreak finds the parts that do not count as label
// words.
struct LabelPatterns {
    Platform::Regex header{"^\\p{L}[^:]{0,58}?\\s+\\(?\\d{1,2}:\\d{2}(:\\d{2})?\\)?$"};
    Platform::Regex speakerNoise{"\\[[^\\]]*\\]|\\([^)]*\\)|\\d{1,2}:\\d{2}(:\\d{2})?"};
    Platform::Regex labelColon{":(?= |$)"};
    Platform::Regex labelBreak{"\\([^)]*\\)|\\[[^\\]]*\\]|[|]| - "};
};

// Compiled once, on the first call; every later call shares the same patterns.
const LabelPatterns& patterns() {
    static const LabelPatterns compiled;
    return compiled;
}

// Characters are counted as grapheme clusters, and words are counted after labelBreak parts become
// spaces.
constexpr std::size_t maxLabelCharacters = 60;
constexpr std::size_t maxLabelWords = 6;

// The pieces of the text between single space characters, empty pieces dropped.
std::vector<std::string> spaceSeparated(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // Running up to from == size keeps the last piece: "a  b" gives "a" at the first space,
    // nothing between the two spaces, and "b" once find fails and the end stands in as the space.
    while (from <= text.size()) {
        std::size_t space = text.find(' ', from);
        if (space == std::string_view::npos) {
            space = text.size();
        }
        if (space > from) {
            pieces.emplace_back(text.substr(from, space - from));
        }
        from = space + 1;
    }
    return pieces;
}

// Works on decoded scalars so that white space beyond ASCII is removed too; the rest is re-encoded
// unchanged.
std::string withoutLeadingWhiteSpace(std::string_view text) {
    const std::u32string scalars = Unicode::scalars(text);
    std::size_t first = 0;
    while (first < scalars.size() && Unicode::isWhitespaceOrNewline(scalars[first])) {
        ++first;
    }
    return Unicode::utf8(std::u32string_view(scalars).substr(first));
}

// A header line is its own label; any other line has the label of its candidate, if any.
std::optional<std::string> labelOf(const std::string& line) {
    if (isHeaderLine(line)) {
        return Unicode::trimmed(line);
    }
    if (auto candidate = labelCandidate(line)) {
        return std::move(candidate->label);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LabelCandidate> labelCandidate(std::string_view line) {
    std::string s = Unicode::trimmed(line);
    // Each prefix is tested once, in this order, so "- >>Анна: ..." loses both, but ">> - Анна:
    // ..." keeps its dash.
    for (std::string_view prefix : {"- ", "— ", "– ", ">>"}) {
        if (std::string_view(s).starts_with(prefix)) {
            s = withoutLeadingWhiteSpace(std::string_view(s).substr(prefix.size()));
        }
    }
    const auto colon = patterns().labelColon.firstMatch(s);
    if (!colon) {
        return std::nullopt;
    }
    LabelCandidate candidate{Unicode::trimmed(std::string_view(s).substr(0, colon->begin)), s.substr(colon->end)};
    // The length is checked before the words are counted, so that a long line is never searched for
    // bracketed parts.
    if (candidate.label.empty() || Unicode::graphemeCount(candidate.label) > maxLabelCharacters) {
        return std::nullopt;
    }
    // "Анна (за кадром) | Ведущая" counts as two words once the brackets and the bar become
    // spaces.
    if (spaceSeparated(patterns().labelBreak.replacingAll(candidate.label, " ")).size() > maxLabelWords) {
        return std::nullopt;
    }
    return candidate;
}

std::string speaker(std::string_view label) {
    // "Анна (01:15)" becomes "Анна"; a label that is only noise, such as "[музыка]", is kept whole
    // as its own key.
    const std::string key = joined(spaceSeparated(patterns().speakerNoise.replacingAll(label, " ")), " ");
    return key.empty() ? std::string(label) : key;
}

bool isHeaderLine(std::string_view line) {
    return patterns().header.contains(Unicode::trimmed(line));
}

std::set<std::string> repeatedSpeakers(const std::vector<std::string>& lines) {
    std::int64_t nonEmpty = 0;
    std::map<std::string, std::int64_t> counts;
    for (const std::string& line : lines) {
        if (!Unicode::trimmed(line).empty()) {
            ++nonEmpty;
        }
        if (const auto label = labelOf(line)) {
            ++counts[speaker(*label)];
        }
    }
    std::set<std::string> repeated;
    std::int64_t covered = 0;
    for (const auto& [key, count] : counts) {
        if (count > 1) {
            repeated.insert(key);
            covered += count;
        }
    }
    // Needs at least 3 covered lines and at least a third of the non-empty lines, rounded up: 10
    // non-empty lines need (10 + 2) / 3 = 4.
    if (covered >= std::max<std::int64_t>(3, (nonEmpty + 2) / 3)) {
        return repeated;
    }
    return {};
}

bool isRolling(const std::vector<std::vector<std::string>>& cueLines) {
    std::int64_t pairs = 0;
    std::int64_t matches = 0;
    for (std::size_t k = 1; k < cueLines.size(); ++k) {
        const auto& lines = cueLines[k];
        const auto& previous = cueLines[k - 1];
        if (lines.size() < 2) {
            continue;
        }
        // Every multi-line cue after the first is a pair, even when the previous cue has no lines
        // and so cannot match.
        ++pairs;
        if (previous.empty()) {
            continue;
        }
        const std::string first = clean(lines.front(), true);
        if (!first.empty() && first == clean(previous.back(), true)) {
            ++matches;
        }
    }
    return pairs >= 3 && 2 * matches > pairs;
}

std::optional<std::string> removingLabel(const std::string& line, const std::set<std::string>& repeated) {
    const auto label = labelOf(line);
    if (!label || !repeated.contains(speaker(*label))) {
        return line;
    }
    // A header line of a repeated speaker carries no text of its own, so the whole line goes.
    if (isHeaderLine(line)) {
        return std::nullopt;
    }
    if (auto candidate = labelCandidate(line)) {
        return std::move(candidate->rest);
    }
    return line;
}

}  // namespace FineTuneData::Subtitles
