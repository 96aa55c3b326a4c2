/*
 * Turns float samples into the bytes of a 16-bit mono WAV file and writes them to disk. wavBytes
 * checks that the data fits the header's 32-bit size fields, builds the 44-byte header with the
 * little-endian helpers, and converts each sample through pcm16. write builds all the bytes before
 * touching the disk, so a clip that is too long throws before any folder or file exists. It then
 * creates the parent folders and hands the bytes to writeFile.
 */
#include "FineTuneData/WavFile.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "Platform/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace FineTuneData::AudioClip {
namespace {

constexpr std::size_t headerSize = 44;

// Writes the least significant byte first, as WAV requires. For example, 16 becomes the bytes 10
// 00 00 00.
void putU32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void putU16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// NaN is caught first because it compares false inside std::clamp and would reach lrint unchanged.
// Worked values: 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, which the final clamp
// turns into 32767.
std::int16_t pcm16(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    const long scaled = std::lrint(static_cast<double>(clamped) * 32768.0);
    return static_cast<std::int16_t>(std::clamp<long>(scaled, -32768, 32767));
}

// Writes all bytes to `file`, replacing its content. On failure, a file this call opened is
// removed again, and the errno of the first failure is thrown.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    Platform::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.isOpen()) {
        throw AudioError(AudioError::Case::cannotWrite, file, std::strerror(errno));
    }
    // The write error takes precedence over a close error. The close error is reported only when
    // every byte was written.
    int error = Platform::writeAll(fd.get(), bytes.data(), bytes.size());
    const int closeError = fd.close();
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        std::error_code ec;
        // The removal's own error is ignored through `ec`, so the thrown error always describes
        // the write or close failure.
        std::filesystem::remove(file, ec);
        throw AudioError(AudioError::Case::cannotWrite, file, std::strerror(error));
    }
}

}  // namespace

std::string wavBytes(const std::vector<float>& samples, const std::filesystem::path& file) {
    // The RIFF size field holds the file length minus 8, which is 36 + dataBytes. dataBytes may
    // therefore be at most 2^32 - 1 - 36.
    constexpr std::uint64_t largestData = std::numeric_limits<std::uint32_t>::max() - (headerSize - 8);
    // Each sample takes 2 bytes. The product is computed in 64 bits, so it cannot wrap before the
    // comparison.
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(samples.size()) * 2;
    if (dataBytes > largestData) {
        throw AudioError(AudioError::Case::tooLong, file);
    }
    std::string bytes;
    bytes.reserve(headerSize + dataBytes);
    bytes += "RIFF";
    // Example: 1000 samples give 2000 data bytes, so this field is 2036 and the file is 2044 bytes
    // long.
    putU32(bytes, static_cast<std::uint32_t>(headerSize - 8 + dataBytes));
    bytes += "WAVE";
    bytes += "fmt ";
    putU32(bytes, 16);
    putU16(bytes, 1);  // integer PCM
    putU16(bytes, 1);  // channels
    putU32(bytes, audioSampleRate);
    putU32(bytes, audioSampleRate * 2);  // bytes per second
    putU16(bytes, 2);                    // bytes per frame
    putU16(bytes, 16);                   // bits per sample
    bytes += "data";
    putU32(bytes, static_cast<std::uint32_t>(dataBytes));
    for (const float sample : samples) {
        // The cast to unsigned keeps the two's-complement bits, so -1 is written as FF FF.
        putU16(bytes, static_cast<std::uint16_t>(pcm16(sample)));
    }
    return bytes;
}

void write(const std::vector<float>& samples, const std::filesystem::path& file) {
    const std::string bytes = wavBytes(samples, file);
    std::error_code ec;
    // A bare file name has no parent path, so no folder is created for it.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            throw AudioError(AudioError::Case::cannotWrite, file, ec.message());
        }
    }
    writeFile(file, bytes);
}

}  // namespace FineTuneData::AudioClip
