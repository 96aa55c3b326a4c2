// The length a WAVE file's header declares, read from its "fmt " and "data" chunks without any
// decoder. FFmpeg's probing of WAVE files scans megabytes of samples for hidden compressed
// streams, which makes surveying thousands of recordings slow; PCM and float WAVE files (the
// usual ones) need no more than their chunk headers.
#pragma once

#include <filesystem>
#include <optional>

namespace FineTuneData {

// Frames in the data chunk (its declared size, capped at the bytes the file holds) divided by the
// sample rate, for uncompressed integer or float WAVE files (format 1, 3 or extensible). No value
// for anything else (not RIFF/WAVE, compressed formats, RF64, a damaged header): callers then ask
// a full demuxer. Never throws; reads at most the chunk headers.
std::optional<double> waveHeaderDuration(const std::filesystem::path& file);

}  // namespace FineTuneData
