/*
 * Reads blobs in place from a memory-mapped weight file. The constructor checks only the header's
 * length and version. view() checks one record and its data bounds on every call, and blob,
 * contents, float16, uint8 and dropPages all go through it, so each reports a bad record the same
 * way. All copies share the one mapping, which lives as long as the last of them.
 */
#include <string>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/LittleEndian.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"

namespace DarrowvaneCore {
using Platform::Float16;
namespace Half = Platform::Half;
namespace {

constexpr std::uint64_t headerSize = 64;
constexpr std::uint64_t recordSize = 64;
constexpr std::uint32_t sentinel = 0xDEADBEEF;

}  // namespace

MILBlobReader::MILBlobReader(const std::filesystem::path& url)
    : file_(std::make_shared<const Platform::MappedFile>(url)) {
    const std::span<const std::uint8_t> bytes = file_->bytes();
    // The version is the u32 at byte 4. The record count at byte 0 is never read.
    if (bytes.size() < headerSize || LittleEndian::read(bytes.subspan(4), 4) != 2) {
        throw ExportError::invalidFile(url.string() + " is not MIL blob storage v2");
    }
}

std::pair<MILBlobDataType, std::span<const std::uint8_t>> MILBlobReader::view(std::uint64_t offset) const {
    const std::span<const std::uint8_t> bytes = file_->bytes();
    const std::uint64_t length = bytes.size();
    const std::string at = std::to_string(offset);
    // Every comparison is written so that no sum can wrap, whatever the record claims.
    if (offset > length || length - offset < recordSize) {
        throw ExportError::invalidFile("blob offset " + at);
    }
    const std::span<const std::uint8_t> record = bytes.subspan(offset, recordSize);
    const std::uint64_t typeCode = LittleEndian::read(record.subspan(4), 4);
    // Codes 1 to 3 are exactly the MILBlobDataType values, so the cast below always yields a named
    // enumerator.
    if (LittleEndian::read(record, 4) != sentinel || typeCode < 1 || typeCode > 3) {
        throw ExportError::invalidFile("bad blob metadata at " + at);
    }
    const std::uint64_t size = LittleEndian::read(record.subspan(8), 8);
    const std::uint64_t dataOffset = LittleEndian::read(record.subspan(16), 8);
    // The data offset is absolute and may point anywhere in the file, not just behind its record.
    if (dataOffset > length || length - dataOffset < size) {
        throw ExportError::invalidFile("blob at " + at + " overruns");
    }
    return {static_cast<MILBlobDataType>(typeCode), bytes.subspan(dataOffset, size)};
}

void MILBlobReader::dropPages(std::uint64_t offset) const {
    const std::span<const std::uint8_t> data = view(offset).second;
    file_->dropPages(offset, recordSize);
    // The record and the data are released separately because the data need not follow the record.
    // Its file offset is recovered from the span's distance to the start of the mapping.
    file_->dropPages(static_cast<std::size_t>(data.data() - file_->bytes().data()), data.size());
}

MILBlobReader::Blob MILBlobReader::blob(std::uint64_t offset) const {
    const auto [type, data] = view(offset);
    return {type, std::vector<std::uint8_t>(data.begin(), data.end())};
}

std::span<const std::uint8_t> MILBlobReader::contents(std::uint64_t offset, MILBlobDataType type) const {
    const auto [found, data] = view(offset);
    if (found != type) {
        throw ExportError::invalidFile("blob at " + std::to_string(offset) +
                                       (type == MILBlobDataType::float16 ? " is not fp16"
                                        : type == MILBlobDataType::uint8 ? " is not uint8"
                                                                         : " is not fp32"));
    }
    return data;
}

// Copies the blob before checking its type, whereas contents() checks without copying.
std::vector<Float16> MILBlobReader::float16(std::uint64_t offset) const {
    const Blob found = blob(offset);
    if (found.type != MILBlobDataType::float16) {
        throw ExportError::invalidFile("blob at " + std::to_string(offset) + " is not fp16");
    }
    return Half::fromLittleEndian(found.bytes);
}

std::vector<std::uint8_t> MILBlobReader::uint8(std::uint64_t offset) const {
    Blob found = blob(offset);
    if (found.type != MILBlobDataType::uint8) {
        throw ExportError::invalidFile("blob at " + std::to_string(offset) + " is not uint8");
    }
    return std::move(found.bytes);
}

}  // namespace DarrowvaneCore
