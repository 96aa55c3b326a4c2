// Word boundaries moved to the pauses around the words.
#include <SpeechRuntime/WordTrimming.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace SpeechRuntime {
namespace {

// Sample rate for every conversion between seconds and sample indices in this file; word times and
// the activity map are both taken to be at 16 kHz.
constexpr double samplesPerSecond = 16000.0;

double seconds(std::size_t sample) { return static_cast<double>(sample) / samplesPerSecond; }

// Negative, zero and NaN times all give sample 0, since the negated comparison is also true for
// NaN. Other times are rounded to the nearest sample and clamped to sampleCount: 0.10003 s gives
// 1600.48, which becomes 1600.
std::size_t sampleAt(double time, std::size_t sampleCount) {
    if (!(time > 0)) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(std::llround(time * samplesPerSecond)), sampleCount);
}

// How far the boundary lies from the pause (0 inside it).
double distance(const SampleSpan& pause, double boundary) {
    // Example: a pause over samples 16000–24000 (1.0–1.5 s) is 0.2 from a boundary at 0.8 s and
    // 0.1 from one at 1.6 s.
    if (boundary < seconds(pause.start)) {
        return seconds(pause.start) - boundary;
    }
    if (boundary > seconds(pause.end)) {
        return boundary - seconds(pause.end);
    }
    return 0;
}

void placeGap(WordTiming& first, WordTiming& second, const std::vector<SampleSpan>& pauses) {
    // The boundary is the midpoint of the current gap between the two words, for example 1.3 s for
    // ends at 1.2 s and 1.4 s.
    const double boundary = (static_cast<double>(first.end) + static_cast<double>(second.start)) / 2;
    std::optional<SampleSpan> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (const SampleSpan& pause : pauses) {
        // The pause must begin after the first word's start and end before the second word's end.
        // This keeps both moved words at positive length.
        if (!(seconds(pause.start) > first.start && seconds(pause.end) < second.end)) {
            continue;
        }
        const double d = distance(pause, boundary);
        // The strict comparison keeps the first listed pause when two are equally near.
        if (d < best) {
            best = d;
            nearest = pause;
        }
    }
    // With no pause qualifying, both words keep their times.
    if (nearest) {
        first.end = static_cast<float>(seconds(nearest->start));
        second.start = static_cast<float>(seconds(nearest->end));
    }
}

void trimToSound(WordTiming& word, const ActivityMap& activity) {
    const std::size_t frame = activity.frameSamples();
    const std::size_t start = sampleAt(word.start, activity.sampleCount());
    const std::size_t end = sampleAt(word.end, activity.sampleCount());
    // This skips spans that are empty after rounding, and maps with no frames. It also keeps end -
    // 1 below from wrapping around.
    if (end <= start || activity.frameCount() == 0) {
        return;
    }
    const std::size_t firstFrame = start / frame;
    // Frames covering samples start to end - 1. With 400-sample frames, start 1600 and end 3200
    // give frames 4 to 7. The last frame is clamped to the map.
    const std::size_t lastFrame = std::min((end - 1) / frame, activity.frameCount() - 1);
    std::optional<std::size_t> firstLoud;
    std::optional<std::size_t> lastLoud;
    for (std::size_t f = firstFrame; f <= lastFrame; ++f) {
        if (!activity.quietFrame(f)) {
            if (!firstLoud) {
                firstLoud = f;
            }
            lastLoud = f;
        }
    }
    if (!firstLoud) {
        return;
    }
    // A loud frame may begin before the word or end after it, so the new bounds are clipped back
    // into the old span; trimming only shrinks a word.
    const std::size_t newStart = std::max(start, *firstLoud * frame);
    const std::size_t newEnd = std::min(end, std::min((*lastLoud + 1) * frame, activity.sampleCount()));
    word.start = static_cast<float>(seconds(newStart));
    // The max keeps end ≥ start if rounding crossed them.
    word.end = static_cast<float>(seconds(std::max(newEnd, newStart)));
}

}  // namespace

void trimToPauses(std::vector<WordTiming>& words, const ActivityMap& activity, double minimumPause) {
    // A negative minimum counts as zero. A minimum of 0.1 s asks for pauses of at least 1600
    // samples, and never fewer than 1.
    const auto minimumSamples = static_cast<std::size_t>(std::ceil(std::max(minimumPause, 0.0) * samplesPerSecond));
    const std::vector<SampleSpan> pauses = activity.pauses(std::max<std::size_t>(minimumSamples, 1));
    // The pairs run in order, so a word's start moved by one pair is the first.start that limits
    // the next pair. The k + 1 test also handles an empty vector.
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        placeGap(words[k], words[k + 1], pauses);
    }
    for (WordTiming& word : words) {
        trimToSound(word, activity);
    }
}

}  // namespace SpeechRuntime
