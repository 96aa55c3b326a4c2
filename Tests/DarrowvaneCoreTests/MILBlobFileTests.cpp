// The runtime's weight file: the writer's exact layout, reading back, and a table of damaged
// records that must each give their error text without reading outside the mapping.
#include <gtest/gtest.h>

#include <limits>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "Platform/Files.hpp"
#include "TestFiles.hpp"

namespace DarrowvaneCore {
using Platform::Float16;
namespace Half = Platform::Half;
namespace {

using DarrowvaneCoreTests::littleEndian;
using DarrowvaneCoreTests::readFile;
using DarrowvaneCoreTests::TemporaryFolder;
using DarrowvaneCoreTests::writeFile;

// Copies the characters of the text byte for byte into the blob contents that the writer appends.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A 64-byte file header as the tests expect it: the record count and the format version as
// little-endian u32s, then 56 zero bytes. The version defaults to 2, which is the only one the
// reader accepts.
std::string header(std::uint32_t count, std::uint32_t version = 2) {
    return littleEndian(count, 4) + littleEndian(version, 4) + std::string(56, '\0');
}

// A 64-byte record as the writer lays it out: a sentinel u32, a type code u32, the data size u64
// and the data offset u64 (absolute in the file), then 40 zero bytes.
std::string record(std::uint32_t sentinel, std::uint32_t type, std::uint64_t size, std::uint64_t dataOffset) {
    return littleEndian(sentinel, 4) + littleEndian(type, 4) + littleEndian(size, 8) + littleEndian(dataOffset, 8) +
           std::string(40, '\0');
}

// The u64 at the byte offset of the reader's file.
std::uint64_t u64At(const MILBlobReader& reader, std::size_t at) {
    std::uint64_t value = 0;
    // Walks from the highest byte down and shifts the earlier ones left, so the byte at `at` ends
    // up least significant. For example, bytes 80 00 00 00 00 00 00 00 give 128.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | reader.data()[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// Runs the action and returns the message of the ExportError it throws, and also checks that the
// error is of the invalidFile case. Any other exception escapes, and a normal return gives a
// marker text that no expected message matches.
template <typename Action>
std::string exportErrorText(Action&& action) {
    try {
        action();
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::invalidFile);
        return error.what();
    }
    return "<no ExportError>";
}

TEST(MILBlobWriter, WritesTheDocumentedLayoutByteForByte) {
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    MILBlobWriter writer(path);
    // Each append returns the offset where its record begins; the first record sits right after
    // the 64-byte header.
    EXPECT_EQ(writer.append(MILBlobDataType::uint8, bytesOf("0123456789")), 64u);
    // The 10 data bytes take 128..137 and are padded out to 192, so the second record starts
    // there; its 3 bytes then pad out to 320.
    EXPECT_EQ(writer.append(MILBlobDataType::float16, bytesOf("abc")), 192u);
    EXPECT_EQ(writer.position(), 320u);
    EXPECT_EQ(writer.count(), 2u);
    writer.finish();

    // Each record's data offset is its own offset plus 64, and the file ends after the last
    // padding rather than at the last data byte.
    const std::string expected = header(2) +                             //
                                 record(0xDEADBEEF, 3, 10, 128) +        // 64..127
                                 "0123456789" + std::string(54, '\0') +  // 128..191
                                 record(0xDEADBEEF, 1, 3, 256) +         // 192..255
                                 "abc" + std::string(61, '\0');          // 256..319
    EXPECT_EQ(readFile(path), expected);
}

TEST(MILBlobWriter, PadsEachRecordToSixtyFourBytes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t next;  // where the following record begins
    };
    // The data always begins 64 bytes after its record, at 128, so the next record lands at 128
    // plus the size rounded up to a multiple of 64. For example, 65 bytes round up to 128, which
    // gives 256.
    const Case cases[] = {
        {"empty blob: no fill", 0, 128},
        {"one byte", 1, 192},
        {"exactly 64 bytes: no fill", 64, 192},
        {"65 bytes: 63 zero bytes", 65, 256},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "weight.bin";
        MILBlobWriter writer(path);
        const std::vector<std::uint8_t> data(c.size, 0xAB);
        EXPECT_EQ(writer.append(MILBlobDataType::float32, data), 64u);
        // The empty second blob adds only its record, which is why the file ends exactly 64 bytes
        // past that record's offset.
        EXPECT_EQ(writer.append(MILBlobDataType::uint8, {}), c.next);
        writer.finish();
        EXPECT_EQ(readFile(path).size(), c.next + 64);

        const MILBlobReader reader(path);
        const auto first = reader.blob(64);
        EXPECT_EQ(first.type, MILBlobDataType::float32);
        EXPECT_EQ(first.bytes, data);
        // Byte 16 of a record comes after the 4-byte sentinel, the 4-byte type and the 8-byte
        // size.
        EXPECT_EQ(u64At(reader, 64 + 16), 128u);  // data offset = record + 64
        // Reading an empty uint8 blob at the file's last record gives an empty vector, not an
        // error.
        EXPECT_TRUE(reader.uint8(c.next).empty());
    }
}

TEST(MILBlobWriter, ReplacesAnExistingFileAndFailsOnAMissingFolder) {
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    writeFile(path, std::string(1000, 'x'));
    // Finishing with no appends leaves exactly a header with count 0, so none of the 1000 old
    // bytes remain.
    MILBlobWriter(path).finish();
    EXPECT_EQ(readFile(path), header(0));
    // The writer's constructor itself throws a Platform::FileError when the folder does not exist,
    // before anything is appended.
    EXPECT_THROW(MILBlobWriter(folder / "missing" / "weight.bin"), Platform::FileError);

    // A link in the writer's place is replaced; the file it pointed at keeps its bytes.
    const auto linked = folder / "template-weight.bin";
    writeFile(linked, "template bytes");
    std::filesystem::create_symlink(linked, folder / "link.bin");
    MILBlobWriter(folder / "link.bin").finish();
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link.bin"));
    EXPECT_EQ(readFile(folder / "link.bin"), header(0));
    EXPECT_EQ(readFile(linked), "template bytes");
}

TEST(MILBlobReader, ReadsBlobsWhereverTheirDataOffsetPoints) {
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    // The header claims 7 records; the second record's data lies before its own record.
    const std::string file = header(7) +                      //
                             record(0xDEADBEEF, 1, 5, 192) +  // 64: five bytes of fp16 at 192
                             record(0xDEADBEEF, 3, 4, 192) +  // 128: the same bytes as uint8
                             littleEndian(0x3C00, 2) + littleEndian(0xC000, 2) + "\x7F";
    writeFile(path, file);
    const MILBlobReader reader(path);
    EXPECT_EQ(reader.float16(64), (std::vector<Float16>{{0x3C00}, {0xC000}}));  // odd last byte ignored
    // The uint8 view reads the four bytes from 192 as stored, so each little-endian half shows its
    // low byte first.
    EXPECT_EQ(reader.uint8(128), (std::vector<std::uint8_t>{0x00, 0x3C, 0x00, 0xC0}));
    // data() spans the whole mapped file; the header's record count does not limit what can be
    // read.
    EXPECT_EQ(reader.data().size(), file.size());

    const MILBlobReader copy = reader;  // copies share the mapping
    EXPECT_EQ(copy.blob(64).bytes.size(), 5u);
    // Each typed reader checks the record's type code and refuses a blob of the other type, naming
    // the blob's offset in the message.
    EXPECT_EQ(exportErrorText([&] { reader.float16(128); }), "Invalid file: blob at 128 is not fp16");
    EXPECT_EQ(exportErrorText([&] { reader.uint8(64); }), "Invalid file: blob at 64 is not uint8");
}

TEST(MILBlobReader, RejectsFilesThatAreNotBlobStorageVersionTwo) {
    // Every file must give the same message, with the file's path, whatever its flaw: too short
    // for a header, or a version other than 2, even when a well-formed record follows.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"shorter than the header", header(0).substr(0, 63)},
        {"version 1", header(0, 1)},
        {"version 3", header(0, 3) + record(0xDEADBEEF, 1, 0, 128)},
    };
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        EXPECT_EQ(exportErrorText([&] { MILBlobReader{path}; }),
                  "Invalid file: " + path.string() + " is not MIL blob storage v2");
    }
    // A missing file fails in the platform layer with a FileError rather than as an invalid file,
    // while a bare header with count 0 is accepted.
    EXPECT_THROW(MILBlobReader(folder / "absent.bin"), Platform::FileError);
    writeFile(path, header(0));
    EXPECT_NO_THROW(MILBlobReader{path});
}

// One record at 64 in a file of the given tail; each case reads offset `at`.
TEST(MILBlobReader, DamagedRecordsGiveTheirErrorText) {
    // Offsets and sizes near this value make naive additions wrap around.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::string tail;  // after the header
        std::uint64_t at;
        std::string text;  // empty: reads
    };
    const std::string fourBytes = "\x01\x02\x03\x04";
    // Each tail follows a one-record header, so the file is 64 bytes plus the tail. A record needs
    // all 64 of its bytes inside the file, and its data must fit as offset plus size without
    // wrapping. For example, max - 63 plus 128 wraps to 64, which a plain addition would take as
    // fitting. The header read at 0 fails because its first word is the count, not the sentinel.
    const Case cases[] = {
        {"no records at all", "", 64, "blob offset 64"},
        {"offset inside the last 63 bytes", record(0xDEADBEEF, 3, 0, 128), 65, "blob offset 65"},
        {"offset far past the end", "", 1ull << 63, "blob offset 9223372036854775808"},
        {"offset that would wrap when 64 is added", "", max - 10, "blob offset 18446744073709551605"},
        {"wrong sentinel", record(0xDEADBEEE, 3, 4, 128) + fourBytes, 64, "bad blob metadata at 64"},
        {"type code 0", record(0xDEADBEEF, 0, 4, 128) + fourBytes, 64, "bad blob metadata at 64"},
        {"type code 4", record(0xDEADBEEF, 4, 4, 128) + fourBytes, 64, "bad blob metadata at 64"},
        {"header read as a record", "", 0, "bad blob metadata at 0"},
        {"data ending exactly at the end", record(0xDEADBEEF, 3, 4, 128) + fourBytes, 64, ""},
        {"data one byte past the end", record(0xDEADBEEF, 3, 5, 128) + fourBytes, 64, "blob at 64 overruns"},
        {"data offset past the end", record(0xDEADBEEF, 3, 0, 133), 64, "blob at 64 overruns"},
        {"size of 2^64 - 1", record(0xDEADBEEF, 3, max, 128) + fourBytes, 64, "blob at 64 overruns"},
        {"data offset of 2^64 - 1", record(0xDEADBEEF, 3, 1, max), 64, "blob at 64 overruns"},
        {"offset plus size wrapping to zero", record(0xDEADBEEF, 3, 1ull << 63, 1ull << 63), 64, "blob at 64 overruns"},
        {"offset plus size wrapping to a small number", record(0xDEADBEEF, 3, max - 63, 128) + fourBytes, 64,
         "blob at 64 overruns"},
        {"empty blob at the very end", record(0xDEADBEEF, 1, 0, 128), 64, ""},
        {"data overlapping its own record", record(0xDEADBEEF, 3, 64, 64), 64, ""},
    };
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case, so each reader maps only that case's bytes.
        writeFile(path, header(1) + c.tail);
        const MILBlobReader reader(path);
        if (c.text.empty()) {
            EXPECT_NO_THROW(reader.blob(c.at));
        } else {
            EXPECT_EQ(exportErrorText([&] { reader.blob(c.at); }), "Invalid file: " + c.text);
        }
    }
}

// The offsets the writer returns are the ones the reader takes back, and fp16 values survive their
// conversion to little-endian bytes and back.
TEST(MILBlobFile, WrittenFilesReadBack) {
    TemporaryFolder folder;
    const auto path = folder / "weight.bin";
    const std::vector<Float16> halves{{0x3C00}, {0x7C00}, {0x8001}};
    MILBlobWriter writer(path);
    const auto a = writer.append(MILBlobDataType::float16, Half::littleEndianBytes(halves));
    const auto b = writer.append(MILBlobDataType::uint8, std::vector<std::uint8_t>(100, 7));
    writer.finish();
    const MILBlobReader reader(path);
    EXPECT_EQ(reader.float16(a), halves);
    EXPECT_EQ(reader.uint8(b), std::vector<std::uint8_t>(100, 7));
}

}  // namespace
}  // namespace DarrowvaneCore
