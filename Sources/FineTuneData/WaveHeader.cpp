#include "FineTuneData/WaveHeader.hpp"

#include "FineTuneData/AudioDecoding.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace FineTuneData {
namespace {

std::uint32_t littleEndian(const char* bytes, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

// Data sizes that mean "unknown": 0 from a writer that never came back to fill it in, and the
// large placeholders that writers streaming to a pipe leave. The data then runs to the end of the
// file, as FFmpeg reads it too.
bool isUnknownDataSize(std::uint32_t size) {
    return size == 0 || size >= 0x7FFFF000;
}

struct WaveChunks {
    std::uint32_t formatTag = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t declaredDataBytes = 0;
    std::uintmax_t presentDataBytes = 0;  // in the file after the data chunk's header
};

// The "fmt " chunk and the header of the "data" chunk after it.
std::optional<WaveChunks> waveChunks(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const std::uintmax_t fileSize = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    char header[12];
    if (error || !in.read(header, sizeof header) || std::string(header, 4) != "RIFF" ||
        std::string(header + 8, 4) != "WAVE") {
        return std::nullopt;
    }
    WaveChunks chunks;
    bool haveFormat = false;
    // A WAVE file has a handful of chunks; more than this many before "data" is not one we trust.
    for (int chunk = 0; chunk < 64; ++chunk) {
        char chunkHeader[8];
        if (!in.read(chunkHeader, sizeof chunkHeader)) {
            return std::nullopt;
        }
        const std::string id(chunkHeader, 4);
        const std::uint32_t size = littleEndian(chunkHeader + 4, 4);
        const auto start = static_cast<std::uintmax_t>(in.tellg());
        if (id == "fmt ") {
            char format[16];
            if (size < sizeof format || !in.read(format, sizeof format)) {
                return std::nullopt;
            }
            chunks.formatTag = littleEndian(format, 2);
            chunks.sampleRate = littleEndian(format + 4, 4);
            chunks.byteRate = littleEndian(format + 8, 4);
            chunks.blockAlign = littleEndian(format + 12, 2);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                return std::nullopt;
            }
            chunks.declaredDataBytes = size;
            chunks.presentDataBytes = fileSize > start ? fileSize - start : 0;
            return chunks;
        }
        // Chunks are padded to an even size.
        in.seekg(static_cast<std::streamoff>(start + size + (size & 1)));
        if (!in) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> waveHeaderDuration(const std::filesystem::path& file) {
    const auto chunks = waveChunks(file);
    if (!chunks || (chunks->formatTag != 1 && chunks->formatTag != 3 && chunks->formatTag != 0xFFFE)) {
        return std::nullopt;  // compressed: only a decoder knows the frame count
    }
    if (chunks->sampleRate < lowestSampleRate || chunks->blockAlign == 0) {
        return std::nullopt;
    }
    const std::uintmax_t bytes = isUnknownDataSize(chunks->declaredDataBytes)
                                     ? chunks->presentDataBytes
                                     : std::min<std::uintmax_t>(chunks->declaredDataBytes, chunks->presentDataBytes);
    return static_cast<double>(bytes / chunks->blockAlign) / chunks->sampleRate;
}

std::optional<WaveDataLength> waveDataShortfall(const std::filesystem::path& file) {
    const auto chunks = waveChunks(file);
    if (!chunks || chunks->byteRate == 0 || isUnknownDataSize(chunks->declaredDataBytes) ||
        chunks->declaredDataBytes <= chunks->presentDataBytes) {
        return std::nullopt;
    }
    const double byteRate = chunks->byteRate;
    return WaveDataLength{chunks->declaredDataBytes / byteRate,
                          static_cast<double>(chunks->presentDataBytes) / byteRate};
}

}  // namespace FineTuneData
