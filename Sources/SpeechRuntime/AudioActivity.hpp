// Where 16 kHz audio is quiet: frame loudness, the pauses between speech, and the windows of at
// most 30 s that long audio is cut into for the encoder (cut inside pauses, never dropped: a
// window without speech is still decoded, so hallucinations on silence stay visible).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace SpeechRuntime {

// A half-open range of sample positions.
struct SampleSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - start; }
    bool operator==(const SampleSpan&) const = default;
};

struct ActivityOptions {
    std::size_t frameSamples = 160;  // 10 ms frames
    // A frame is quiet when its RMS lies below relativeThreshold times the loud level (the RMS
    // that loudPercentile of the frames stay under) and, in any case, below absoluteFloor.
    float relativeThreshold = 0.1f;  // 20 dB below the loud level
    float loudPercentile = 0.95f;
    float absoluteFloor = 1e-3f;     // about -60 dBFS
};

// Quiet and loud frames of one stretch of samples.
class ActivityMap {
public:
    explicit ActivityMap(std::span<const float> samples, const ActivityOptions& options = {});

    std::size_t sampleCount() const { return sampleCount_; }
    std::size_t frameSamples() const { return frameSamples_; }
    std::size_t frameCount() const { return quiet_.size(); }
    bool quietFrame(std::size_t frame) const { return quiet_[frame]; }
    float threshold() const { return threshold_; }

    // Maximal quiet stretches of at least minimumSamples, in sample positions, in time order.
    // The last frame may be shorter than the others; stretches never reach past the samples.
    std::vector<SampleSpan> pauses(std::size_t minimumSamples) const;

    // Whether any frame touching [start, end) is loud.
    bool hasSound(std::size_t start, std::size_t end) const;

private:
    std::size_t sampleCount_ = 0;
    std::size_t frameSamples_ = 160;
    float threshold_ = 0;
    std::vector<bool> quiet_;
};

// Windows covering all samples in order, each at most maxWindowSamples long. A window that has to
// end before the samples do ends in the middle of the longest pause found after its first
// minimumWindowSamples (the later one among equally long pauses), or at its full length when
// there is no pause there. No samples give no windows.
std::vector<SampleSpan> voiceActivityWindows(const ActivityMap& activity, std::size_t maxWindowSamples = 480000,
                                             std::size_t minimumWindowSamples = 16000);

// Consecutive windows of maxWindowSamples, the last one shorter.
std::vector<SampleSpan> fixedWindows(std::size_t sampleCount, std::size_t maxWindowSamples = 480000);

}  // namespace SpeechRuntime
