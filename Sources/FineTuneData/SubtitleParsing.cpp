// Reading .srt and .vtt cues and plain transcripts.
#include "FineTuneData/SubtitleLabels.hpp"
#include "FineTuneData/Subtitles.hpp"
#include "FineTuneData/TextJoining.hpp"

#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace FineTuneData::Subtitles {
namespace {
namespace Unicode = Platform::Unicode;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view arrow = "-->";

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    return text;
}

// The lines of the text with "\r\n" and lone "\r" read as line feeds; empty lines are kept.
std::vector<std::string> rawLines(std::string_view text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one or more decimal digits, within the 64-bit signed range.
bool isInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && isDigit(text.back());
}

std::size_t skipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    return i;
}

// Digits with an optional sign, decimal point and exponent, and nothing else: words such as
// "nan" or "inf" and hexadecimal numbers are not times. Values beyond the double range are none.
std::optional<double> decimalNumber(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::size_t i = skipDigits(text, 0);
    std::size_t digits = i;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = i + 1;
        i = skipDigits(text, fraction);
        digits += i - fraction;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        i = skipDigits(text, exponent);
        if (i == exponent) {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (i != text.size() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// "00:01:02,500", "01:02.5" or "1:00:00" in seconds; no value for anything else, including times
// that are not finite.
std::optional<double> seconds(std::string_view text) {
    std::string normalized(text);
    std::replace(normalized.begin(), normalized.end(), ',', '.');
    std::vector<std::string_view> pieces;
    std::string_view rest = normalized;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (colon == std::string_view::npos || pieces.size() > 3) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    if (pieces.size() < 2 || pieces.size() > 3) {
        return std::nullopt;
    }
    double value = 0;
    for (std::string_view piece : pieces) {
        const auto number = decimalNumber(piece);
        if (!number) {
            return std::nullopt;
        }
        value = value * 60 + *number;
    }
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

struct Timing {
    std::optional<double> start;
    std::optional<double> end;
};

// The times of a line that holds the arrow: the start before it, and the end as the first word
// after it (cue settings such as "align:start" may follow, after a space or a tab).
Timing timing(std::string_view line, std::size_t arrowAt) {
    const std::string startText = Unicode::trimmed(line.substr(0, arrowAt));
    std::string_view endText = line.substr(arrowAt + arrow.size());
    constexpr std::string_view blanks = " \t";
    endText.remove_prefix(std::min(endText.find_first_not_of(blanks), endText.size()));
    endText = endText.substr(0, endText.find_first_of(blanks));
    return {seconds(startText), seconds(endText)};
}

// A line that is a whole timing line, readable on both sides of the arrow. Such a line starts a
// new cue even right after text: captions saved by video sites' downloaders often leave out the
// blank line between cues.
bool isTimingLine(std::string_view line) {
    const std::size_t arrowAt = line.find(arrow);
    if (arrowAt == std::string_view::npos) {
        return false;
    }
    const Timing times = timing(line, arrowAt);
    return times.start && times.end;
}

struct CueBlock {
    double start = 0;
    double end = 0;
    std::vector<std::string> lines;
};

// The cue blocks of the file in file order, with readable times that are in order.
std::vector<CueBlock> cueBlocks(std::string_view text) {
    const std::vector<std::string> raw = rawLines(withoutByteOrderMark(text));
    std::vector<std::string> lines;
    lines.reserve(raw.size());
    for (const std::string& line : raw) {
        lines.push_back(Unicode::trimmed(line));
    }
    // A line of spaces or tabs ends a cue only when a blank line, a timing line or a cue number
    // follows it; a truly empty line always does.
    const auto endsCue = [&](std::size_t k) {
        if (!lines[k].empty()) {
            return false;
        }
        if (raw[k].empty()) {
            return true;
        }
        const std::string_view next = k + 1 < lines.size() ? std::string_view(lines[k + 1]) : std::string_view();
        return next.empty() || next.find(arrow) != std::string_view::npos || isInteger(next);
    };

    std::vector<CueBlock> blocks;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        const std::size_t arrowAt = line.find(arrow);
        if (arrowAt == std::string_view::npos) {
            ++i;
            continue;
        }
        const auto [start, end] = timing(line, arrowAt);

        CueBlock block;
        std::size_t k = i + 1;
        for (; k < lines.size() && !endsCue(k); ++k) {
            if (isTimingLine(lines[k])) {
                // A number right before it is the next cue's number, not this cue's text.
                if (!block.lines.empty() && lines[k - 1] == block.lines.back() && isInteger(block.lines.back())) {
                    block.lines.pop_back();
                }
                break;
            }
            if (!lines[k].empty()) {
                block.lines.push_back(lines[k]);
            }
        }
        i = k;

        // A negative start would reach the cut as a position before the recording.
        if (!start || !end || *start >= *end || *start < 0) {
            continue;
        }
        block.start = *start;
        block.end = *end;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The last line of the cue that is not empty once cleaned, in its cleaned form.
std::optional<std::string> lastCleanLine(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string cleaned = clean(*line, true);
        if (!cleaned.empty()) {
            return cleaned;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<TimedText> parse(std::string_view text, bool fromOtherTool) {
    const std::vector<CueBlock> blocks = cueBlocks(text);

    std::set<std::string> speakers;
    bool rolling = false;
    if (fromOtherTool) {
        std::vector<std::string> allLines;
        std::vector<std::vector<std::string>> cueLines;
        for (const CueBlock& block : blocks) {
            allLines.insert(allLines.end(), block.lines.begin(), block.lines.end());
            cueLines.push_back(block.lines);
        }
        speakers = repeatedSpeakers(allLines);
        rolling = isRolling(cueLines);
    }

    std::vector<TimedText> cues;
    std::optional<std::string> previous;
    for (const CueBlock& block : blocks) {
        std::vector<std::string> lines;
        for (const std::string& line : block.lines) {
            if (speakers.empty()) {
                lines.push_back(line);
            } else if (auto kept = removingLabel(line, speakers)) {
                lines.push_back(std::move(*kept));
            }
        }
        // A rolled-up cue repeats the previous cue's last line as its first line.
        if (rolling && !lines.empty() && previous && clean(lines.front(), true) == *previous) {
            lines.erase(lines.begin());
        }
        if (auto last = lastCleanLine(block.lines)) {
            previous = std::move(last);
        }
        std::string cueText = clean(joined(lines, " "), fromOtherTool);
        if (!cueText.empty()) {
            cues.emplace_back(block.start, block.end, std::move(cueText));
        }
    }
    std::stable_sort(cues.begin(), cues.end(), [](const TimedText& a, const TimedText& b) { return a.start < b.start; });
    return cues;
}

std::string cleanTranscript(std::string_view text, bool fromOtherTool) {
    std::vector<std::string> lines = rawLines(withoutByteOrderMark(text));
    if (!fromOtherTool) {
        return clean(joined(lines, "\n"), false);
    }
    static const Platform::Regex timestampLine{"^(\\[[^\\]]{1,60}\\]\\s*)?\\(?\\d{1,2}:\\d{2}(:\\d{2})?\\)?$"};
    std::erase_if(lines, [](const std::string& line) { return timestampLine.contains(Unicode::trimmed(line)); });
    const std::set<std::string> speakers = repeatedSpeakers(lines);
    if (!speakers.empty()) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            if (auto rest = removingLabel(line, speakers)) {
                kept.push_back(std::move(*rest));
            }
        }
        lines = std::move(kept);
    }
    return clean(joined(lines, "\n"), true);
}

}  // namespace FineTuneData::Subtitles
