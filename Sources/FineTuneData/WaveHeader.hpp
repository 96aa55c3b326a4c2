// The length a WAVE file's header declares, read from its "fmt " and "data" chunks without any
// decoder. FFmpeg's probing of WAVE files scans megabytes of samples for hidden compressed
// streams, which makes surveying thousands of recordings slow; PCM and float WAVE files (the
// usual ones) need no more than their chunk headers. FFmpeg also quietly takes a data chunk that
// runs past the end of the file for one that ends there, so a cut-off file is told from the
// chunk headers too.
#pragma once

#include <filesystem>
#include <optional>

namespace FineTuneData {

// Frames in the data chunk (its declared size, capped at the bytes the file holds; all the bytes
// after its header when the size is unknown, see below) divided by the sample rate, for uncompressed integer or float WAVE files (format 1, 3 or extensible) with a
// sample rate of at least `lowestSampleRate`. No value for anything else (not RIFF/WAVE,
// compressed formats, RF64, a damaged header): callers then ask a full demuxer. Never throws;
// reads at most the chunk headers.
std::optional<double> waveHeaderDuration(const std::filesystem::path& file);

// The seconds of audio a WAVE file's data chunk declares and those the file really holds, at the
// byte rate of its "fmt " chunk, in any format. No value when the file is not RIFF/WAVE, its
// headers can't be read, or its data chunk declares no more than the file holds; none either for
// the sizes that mean "unknown": 0, left by a write that never finished, and those that writers
// streaming to a pipe leave (0x7FFFF000 and above).
// Never throws; reads at most the chunk headers.
struct WaveDataLength {
    double declared = 0;
    double present = 0;
};
std::optional<WaveDataLength> waveDataShortfall(const std::filesystem::path& file);

}  // namespace FineTuneData
