// Frame loudness, pauses and voice-activity windows.
#include <SpeechRuntime/AudioActivity.hpp>

#include <algorithm>
#include <cmath>

namespace SpeechRuntime {
namespace {

// The value that `fraction` of the values stay at or under (nearest rank).
float percentile(std::vector<float> values, float fraction) {
    // Empty input gives 0, so the threshold of an empty recording becomes max(absoluteFloor, 0).
    if (values.empty()) {
        return 0;
    }
    // Nearest rank: 10 values at fraction 0.9 give ceil(9) = 9, and after the clamp and the minus
    // one, index 8, the ninth smallest value. The clamp sends fraction 0 to the smallest value and
    // fractions above 1 to the largest.
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<float>(values.size())));
    rank = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    // nth_element orders only enough to place one rank. `values` is taken by copy, so the caller's
    // order stays as it was.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

}  // namespace

// A frameSamples of 0 becomes 1. Example: 1000 samples at 160 per frame give 7 frames, the last
// one holding 40 samples.
ActivityMap::ActivityMap(std::span<const float> samples, const ActivityOptions& options)
    : sampleCount_(samples.size()), frameSamples_(std::max<std::size_t>(options.frameSamples, 1)) {
    const std::size_t frames = (samples.size() + frameSamples_ - 1) / frameSamples_;
    std::vector<float> rms(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t begin = f * frameSamples_;
        const std::size_t end = std::min(begin + frameSamples_, samples.size());
        double energy = 0;
        for (std::size_t i = begin; i < end; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        // Divides by the frame's actual length, so a short last frame is not made quieter by its
        // missing samples.
        rms[f] = static_cast<float>(std::sqrt(energy / static_cast<double>(end - begin)));
    }
    // The threshold scales with the recording's loudness, but absoluteFloor keeps it from sinking
    // to the noise level of a near-silent recording.
    threshold_ = std::max(options.absoluteFloor, options.relativeThreshold * percentile(rms, options.loudPercentile));
    quiet_.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        quiet_[f] = !(rms[f] >= threshold_);  // a NaN frame counts as quiet
    }
}

// Collects maximal runs of quiet frames as sample spans. The end is clipped to the sample count
// because the last frame may be short. Empty spans are dropped even when minimumSamples is 0.
std::vector<SampleSpan> ActivityMap::pauses(std::size_t minimumSamples) const {
    std::vector<SampleSpan> result;
    std::size_t f = 0;
    while (f < quiet_.size()) {
        if (!quiet_[f]) {
            ++f;
            continue;
        }
        const std::size_t first = f;
        while (f < quiet_.size() && quiet_[f]) {
            ++f;
        }
        const SampleSpan span{first * frameSamples_, std::min(f * frameSamples_, sampleCount_)};
        if (span.length() >= minimumSamples && span.length() > 0) {
            result.push_back(span);
        }
    }
    return result;
}

// Checks every frame that overlaps [start, end): at 160 samples per frame, start 150 and end 170
// check frames 0 and 1. Frames past the end of the recording are not checked.
bool ActivityMap::hasSound(std::size_t start, std::size_t end) const {
    if (end <= start) {
        return false;
    }
    const std::size_t last = std::min((end - 1) / frameSamples_, quiet_.empty() ? 0 : quiet_.size() - 1);
    for (std::size_t f = start / frameSamples_; f <= last && f < quiet_.size(); ++f) {
        if (!quiet_[f]) {
            return true;
        }
    }
    return false;
}

// Each window ends in the middle of the longest stretch of pause lying between
// minimumWindowSamples and maxWindowSamples after the window's start. Without such a pause, the
// window is cut at the maximum. Once the rest of the recording fits in one window, it becomes the
// last window.
std::vector<SampleSpan> voiceActivityWindows(const ActivityMap& activity, std::size_t maxWindowSamples,
                                             std::size_t minimumWindowSamples) {
    const std::size_t total = activity.sampleCount();
    maxWindowSamples = std::max<std::size_t>(maxWindowSamples, 1);
    // Keeping the minimum below the maximum guarantees that earliest < latest.
    minimumWindowSamples = std::min(minimumWindowSamples, maxWindowSamples - 1);
    const std::vector<SampleSpan> pauses = activity.pauses(1);
    std::vector<SampleSpan> windows;
    std::size_t start = 0;
    while (total - start > maxWindowSamples) {
        const std::size_t earliest = start + minimumWindowSamples;
        const std::size_t latest = start + maxWindowSamples;
        std::size_t cut = latest;
        std::size_t bestLength = 0;
        for (const SampleSpan& pause : pauses) {
            // Only the part of the pause inside the window's reach can hold the cut.
            const std::size_t from = std::max(pause.start, earliest);
            const std::size_t to = std::min(pause.end, latest);
            // Skipping only strictly shorter stretches lets a later pause of equal length replace
            // an earlier one, so ties go to the latest pause.
            if (to <= from || to - from < bestLength) {
                continue;
            }
            bestLength = to - from;
            cut = from + (to - from) / 2;
        }
        // A one-sample pause at the window's start with a minimum of 0 gives cut = start; this
        // keeps every window non-empty, so the loop always advances.
        cut = std::max(cut, start + 1);
        windows.push_back({start, cut});
        start = cut;
    }
    if (start < total) {
        windows.push_back({start, total});
    }
    return windows;
}

// Example: 25 samples with a maximum of 10 give [0, 10), [10, 20) and [20, 25). Zero samples give
// no windows.
std::vector<SampleSpan> fixedWindows(std::size_t sampleCount, std::size_t maxWindowSamples) {
    maxWindowSamples = std::max<std::size_t>(maxWindowSamples, 1);
    std::vector<SampleSpan> windows;
    for (std::size_t start = 0; start < sampleCount; start += maxWindowSamples) {
        windows.push_back({start, std::min(start + maxWindowSamples, sampleCount)});
    }
    return windows;
}

}  // namespace SpeechRuntime
