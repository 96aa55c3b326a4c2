// Grouping subtitle cues into clip-sized, padded spans.
#include "FineTuneData/Subtitles.hpp"
#include "FineTuneData/TextJoining.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FineTuneData::Subtitles {
namespace {

// An overlap shorter than this is absorbed by moving the later cue's start to the group's end.
constexpr double absorbedOverlap = 0.2;
// Cues of the same text whose starts and ends both lie within this of a recent cue are repeats.
constexpr double repeatTolerance = 0.5;
// Spans of this length or shorter, after padding, are dropped.
constexpr double shortestSpan = 0.5;

bool isRepeat(const TimedText& cue, const std::vector<TimedText>& recent) {
    return std::any_of(recent.begin(), recent.end(), [&](const TimedText& r) {
        return r.text == cue.text && std::abs(r.start - cue.start) <= repeatTolerance &&
               std::abs(r.end - cue.end) <= repeatTolerance;
    });
}

std::vector<std::vector<TimedText>> groups(const std::vector<TimedText>& cues, double maxDuration, double maxGap) {
    std::vector<std::vector<TimedText>> out;
    std::vector<TimedText> recent;
    for (const TimedText& cue : cues) {
        const double s0 = cue.start;
        const double e = cue.end;
        if (e - s0 > maxDuration) {
            continue;
        }
        double s = s0;
        std::vector<TimedText>* group = out.empty() || out.back().empty() ? nullptr : &out.back();
        if (group) {
            const double pe = group->back().end;
            const double groupStart = group->front().start;
            if (pe < e && s0 < pe && pe - s0 < absorbedOverlap) {
                s = pe;
            }
            if (s < pe) {
                const double newEnd = std::max(e, pe);
                if (isRepeat(cue, recent) || newEnd - groupStart > maxDuration) {
                    continue;
                }
                group->emplace_back(pe, newEnd, cue.text);
                recent.push_back(cue);
                continue;
            }
            if (s - pe <= maxGap && e - groupStart <= maxDuration) {
                group->emplace_back(s, e, cue.text);
                recent.push_back(cue);
                continue;
            }
        }
        out.push_back({TimedText(s, e, cue.text)});
        recent = {cue};
    }
    return out;
}

}  // namespace

std::vector<TimedText> group(const std::vector<TimedText>& cues, double maxDuration, double maxGap, double padding,
                             double audioDuration) {
    const auto grouped = groups(cues, maxDuration, maxGap);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    std::vector<TimedText> spans;
    for (std::size_t i = 0; i < grouped.size(); ++i) {
        const double first = grouped[i].front().start;
        const double last = grouped[i].back().end;
        const double previousEnd = i > 0 ? grouped[i - 1].back().end : -infinity;
        const double nextStart = i + 1 < grouped.size() ? grouped[i + 1].front().start : infinity;
        // Padding never reaches past the midpoint of the gap to a neighbouring group.
        double start = std::max(first - padding, (previousEnd + first) * 0.5);
        if (start < 0) {
            start = 0;
        }
        double end = std::min((last + nextStart) * 0.5, last + padding);
        if (end > audioDuration) {
            end = audioDuration;
        }
        if (end - start > shortestSpan) {
            std::vector<std::string> texts;
            for (const TimedText& element : grouped[i]) {
                texts.push_back(element.text);
            }
            spans.emplace_back(start, end, joined(texts, " "));
        }
    }
    return spans;
}

}  // namespace FineTuneData::Subtitles
