// The weight file of a compiled runtime model, "weights/weight.bin", in MIL blob storage version 2:
// a 64-byte header (u32 record count, u32 version 2, zeros), then 64-byte-aligned records, each a
// 64-byte descriptor (u32 sentinel 0xDEADBEEF, u32 data type, u64 size, u64 absolute data offset,
// zeros) normally followed by its data. A blob is named by the offset of its record; that is the
// number a program text's BLOBFILE reference carries. All integers are little-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Platform/Float16.hpp"
#include "Platform/MappedFile.hpp"

namespace DarrowvaneCore {

enum class MILBlobDataType : std::uint32_t {
    float16 = 1,
    float32 = 2,
    uint8 = 3,
};

// Reads single blobs of a mapped weight file. Immutable once opened and cheap to copy (copies
// share the mapping), so any number of threads may read from one reader at once.
class MILBlobReader {
public:
    struct Blob {
        MILBlobDataType type;
        std::vector<std::uint8_t> bytes;  // a copy of the blob's data
    };

    // Maps and checks the file. Throws Platform::FileError when it cannot be read, and
    // ExportError::invalidFile ("<path> is not MIL blob storage v2") when it is shorter than its
    // header or its version is not 2. The header's record count is not relied on.
    explicit MILBlobReader(const std::filesystem::path& url);

    // The blob whose record starts at `offset`, wherever its data offset points. Throws
    // ExportError::invalidFile when the record lies outside the file ("blob offset <o>"), its
    // sentinel or type code is wrong ("bad blob metadata at <o>") or its data runs past the end of
    // the file ("blob at <o> overruns").
    Blob blob(std::uint64_t offset) const;
    // The blob's halves (an odd last byte is ignored); also throws "blob at <o> is not fp16".
    std::vector<Platform::Float16> float16(std::uint64_t offset) const;
    // The blob's bytes; also throws "blob at <o> is not uint8".
    std::vector<std::uint8_t> uint8(std::uint64_t offset) const;

    // The data of the blob in place, valid as long as the reader or a copy of it lives. Throws as
    // float16() and uint8() do when the blob is not of the type.
    std::span<const std::uint8_t> contents(std::uint64_t offset, MILBlobDataType type) const;

    // The whole file.
    std::span<const std::uint8_t> data() const { return file_->bytes(); }

    // The blob's type and its data in place, valid as long as the reader or a copy of it lives.
    // Throws as blob().
    std::pair<MILBlobDataType, std::span<const std::uint8_t>> view(std::uint64_t offset) const;

    // Takes the pages of the blob's record and data out of this process's resident memory once it
    // has been read (see Platform::MappedFile::dropPages); reading it again still works. Throws as
    // blob().
    void dropPages(std::uint64_t offset) const;

private:

    std::shared_ptr<const Platform::MappedFile> file_;
};

// Writes a new weight file front to back, one blob at a time: each record at a multiple of 64
// with its data right behind it and zero bytes up to the next multiple of 64. Belongs to one
// thread. Call append() any number of times, then finish() once; a writer dropped without
// finish() leaves a partial file without its header.
class MILBlobWriter {
public:
    // Creates the file, replacing an existing file or link of that name (a link's target is left
    // alone), and writes the 64-byte header space.
    // Throws Platform::FileError.
    explicit MILBlobWriter(const std::filesystem::path& url);
    ~MILBlobWriter();
    MILBlobWriter(MILBlobWriter&& other) noexcept;
    MILBlobWriter& operator=(MILBlobWriter&& other) noexcept;
    MILBlobWriter(const MILBlobWriter&) = delete;
    MILBlobWriter& operator=(const MILBlobWriter&) = delete;

    // Writes one blob and returns the offset of its record. Throws Platform::FileError when a
    // write fails (position and count then stay as they were) and ExportError::invalidFile when
    // the file already holds the most records a u32 count can say.
    std::uint64_t append(MILBlobDataType type, std::span<const std::uint8_t> bytes);

    // When finish() waits for the file to reach the disk: at once, or not at all because the
    // caller flushes it later (say, once several files are written).
    enum class Flush { now, byCaller };

    // Writes the header (record count, version 2), flushes as asked and closes the file.
    // Throws Platform::FileError.
    void finish(Flush flush = Flush::now);

    // Offset at which the next record begins: the length written so far.
    std::uint64_t position() const { return position_; }
    // Records written so far.
    std::uint32_t count() const { return count_; }

private:
    void closeQuietly() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t position_ = 64;
    std::uint32_t count_ = 0;
};

}  // namespace DarrowvaneCore
