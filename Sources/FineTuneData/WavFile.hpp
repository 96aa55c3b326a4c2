// WAV clips: 16 kHz mono samples written as 16-bit PCM in the canonical 44-byte WAVE form
// ("RIFF", size, "WAVE", a 16-byte "fmt " chunk, "data"), which any WAVE reader opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace FineTuneData::AudioClip {

// The whole WAV file for the samples: each sample clamped to -1...1 and scaled by 32768 (rounded
// to nearest, +1.0 giving 32767); NaN is written as 0. Throws AudioError (tooLong) when the
// samples don't fit the 32-bit sizes of a WAV file.
std::string wavBytes(const std::vector<float>& samples, const std::filesystem::path& file = {});

// Writes the samples to `file` as a WAV clip, replacing a file already there and creating the
// missing parent folders. The file is written in place; a failed write removes what it began.
// Blocks. Throws AudioError (cannotWrite, tooLong) naming the file.
void write(const std::vector<float>& samples, const std::filesystem::path& file);

}  // namespace FineTuneData::AudioClip
