// Audio decoding: any local audio or video file (WAV, FLAC, MP3, M4A/AAC, OGG/Opus, AIFF, CAF, AMR,
// MP4/MOV/3GP, WebM/MKV) to the samples every part of the system works with: 32-bit floats,
// 16000 per second, one channel, nominally -1 to 1. Also the duration a file's header declares,
// for surveying recordings without decoding them.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace FineTuneData {

// The samples per second of all audio the system handles.
inline constexpr int audioSampleRate = 16000;

// No real recording has fewer samples per second; a file that declares fewer is refused rather
// than stretched (a few kilobytes at 1 Hz would become hours of audio).
inline constexpr int lowestSampleRate = 1000;

// The whole file as 16 kHz mono samples. The channels are mixed down to their mean and the result
// is resampled with a very-high-quality filter; a 16 kHz mono file comes back with its decoded
// values unchanged (16-bit x becomes x / 32768). Non-finite samples become 0. Decodes as a stream:
// only the 16 kHz result is held in memory. Blocks; checks `stop` while reading and decoding.
// Throws AudioError naming the file when it can't be opened, isn't audio (a sample rate below
// `lowestSampleRate` included), has no audio track or can't be decoded to its end (a WAVE file
// whose data chunk runs past the end of the file included), and Platform::CancellationError when
// stopped.
std::vector<float> loadAudio(const std::filesystem::path& file, std::stop_token stop = {});

// The length in seconds that the file's header declares (frames divided by the sample rate),
// read without decoding the audio, and for uncompressed audio no longer than the file's bytes can
// hold. A file whose header declares no length (written to a pipe) is measured by reading its
// packets through to the last one's end, still without decoding. No value when the file can't be
// opened as audio, has no audio track, declares a sample rate below `lowestSampleRate`, or neither
// declares a length nor times its packets. Never throws. Blocks briefly for a header, for as long
// as reading the file takes when it has to be measured.
std::optional<double> audioHeaderDuration(const std::filesystem::path& file);

}  // namespace FineTuneData
