#include "FineTuneData/WaveHeader.hpp"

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

}  // namespace

std::optional<double> waveHeaderDuration(const std::filesystem::path& file) {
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
    std::uint32_t sampleRate = 0;
    std::uint32_t blockAlign = 0;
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
            const std::uint32_t tag = littleEndian(format, 2);
            if (tag != 1 && tag != 3 && tag != 0xFFFE) {
                return std::nullopt;  // compressed: only a decoder knows the frame count
            }
            sampleRate = littleEndian(format + 4, 4);
            blockAlign = littleEndian(format + 12, 2);
        } else if (id == "data") {
            if (sampleRate == 0 || blockAlign == 0) {
                return std::nullopt;
            }
            const std::uintmax_t available = fileSize > start ? fileSize - start : 0;
            const std::uintmax_t bytes = std::min<std::uintmax_t>(size, available);
            return static_cast<double>(bytes / blockAlign) / sampleRate;
        }
        // Chunks are padded to an even size.
        in.seekg(static_cast<std::streamoff>(start + size + (size & 1)));
        if (!in) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace FineTuneData
