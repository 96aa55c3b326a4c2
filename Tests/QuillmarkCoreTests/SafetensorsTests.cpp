/*
 * Tests writeSafetensors and SafetensorsFile on the safetensors layout: an 8-byte little-endian
 * header length, a JSON header mapping each tensor name to dtype, shape and data_offsets with an
 * optional __metadata__ string map, then the data bytes. Written files must read back byte for
 * byte with data on an 8-byte boundary. Malformed headers must fail as CheckpointError invalidFile
 * naming the file, absent files and pipes as unreadableFile, and a failed write must keep the old
 * file and leave no ".partial" file behind.
 */
#include "QuillmarkCore/Safetensors.hpp"

#include "QuillmarkCore/CheckpointError.hpp"
#include "TestFolder.hpp"
#include "../Support/NamedPipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using QuillmarkCore::CheckpointError;
using QuillmarkCore::SafetensorsEntry;
using QuillmarkCore::SafetensorsFile;

namespace {

// Views the floats' storage as bytes without copying, so the vector must outlive the span.
std::span<const std::byte> bytesOf(const std::vector<float>& values) {
    return std::as_bytes(std::span(values));
}

// A file made of the 8-byte length of the header, the header text and the data bytes.
std::string rawFile(const std::string& header, std::size_t dataBytes, std::uint64_t claimedLength = 0) {
    // The length goes least significant byte first: for "{}" the field is 02 followed by seven
    // zero bytes; a nonzero claimedLength replaces the real size to make files that misstate it.
    std::string file(8, '\0');
    const std::uint64_t length = claimedLength != 0 ? claimedLength : header.size();
    for (int i = 0; i < 8; ++i) {
        file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    // Data bytes are all 0x01; no check depends on their values.
    return file + header + std::string(dataBytes, '\x01');
}

}  // namespace

TEST(Safetensors, WrittenTensorsAndMetadataReadBackExactly) {
    TestFolder folder;
    const std::vector<float> matrix = {1.5f, -2.0f, 3.25f, 0.0f, -0.0f, 1e-30f};
    const std::vector<float> scalar = {42.0f};
    const std::vector<std::uint16_t> halves = {0x3c00, 0xbc00, 0x7c00};
    // Names out of order, a scalar with an empty shape, an F16 entry and an empty tensor with no
    // data, each to be read back unchanged.
    const SafetensorsEntry entries[] = {
        {"b.matrix", "F32", {2, 3}, bytesOf(matrix)},
        {"a.scalar", "F32", {}, bytesOf(scalar)},
        {"c.halves", "F16", {3}, std::as_bytes(std::span(halves))},
        {"d.empty", "F32", {0, 4}, {}},
    };
    const auto file = folder / "model.safetensors";
    QuillmarkCore::writeSafetensors(file, entries, {{"format", "pt"}});

    const SafetensorsFile read(file);
    EXPECT_EQ(read.metadata(), (std::map<std::string, std::string>{{"format", "pt"}}));
    ASSERT_EQ(read.tensors().size(), 4u);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const auto& tensor = read.tensors().at(entry.name);
        EXPECT_EQ(tensor.dtype, entry.dtype);
        EXPECT_EQ(tensor.shape, entry.shape);
        ASSERT_EQ(tensor.data.size(), entry.data.size());
        EXPECT_TRUE(std::ranges::equal(tensor.data, entry.data));
    }
    // The write goes through a hidden ".partial" file beside the target, which must be gone after
    // success.
    EXPECT_FALSE(std::filesystem::exists(folder / ".model.safetensors.partial"));

    // The data starts on an 8-byte boundary.
    std::ifstream in(file, std::ios::binary);
    unsigned char length[8];
    in.read(reinterpret_cast<char*>(length), 8);
    // The header length being a multiple of 8 puts the data at 8 + length, on an 8-byte boundary;
    // the low byte alone decides divisibility by 8.
    EXPECT_EQ(length[0] % 8, 0);
}

TEST(Safetensors, HostileHeadersAreRefusedWithoutReadingOutside) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // An F32 tensor of shape [2] needs exactly the 8 bytes at [0, 8].
    const std::string tensor = R"("t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]})";
    // Each case breaks one rule; a header length near 2^64 makes 8 + length wrap in 64-bit
    // arithmetic.
    const Case cases[] = {
        {"shorter than the length field", std::string(5, '\0')},
        {"header length beyond the file", rawFile("{" + tensor + "}", 8, 1u << 20)},
        {"header length near 2^64", rawFile("{}", 0, ~std::uint64_t{0} - 3)},
        {"header not JSON", rawFile("{\"t\":", 8)},
        {"header an array", rawFile("[1,2]", 0)},
        {"entry without dtype", rawFile(R"({"t":{"shape":[2],"data_offsets":[0,8]}})", 8)},
        {"offsets past the data", rawFile(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4)},
        {"offsets reversed", rawFile(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8)},
        {"start inside the header", rawFile(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[-4,4]}})", 8)},
        {"size not matching shape", rawFile(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
        {"shape overflowing", rawFile(R"({"t":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})",
                                      8)},
        {"negative dimension", rawFile(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8)},
        {"unknown element type", rawFile(R"({"t":{"dtype":"F12","shape":[2],"data_offsets":[0,8]}})", 8)},
        {"metadata value not text", rawFile(R"({"__metadata__":{"format":1}})", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto file = folder.write("model.safetensors", c.bytes);
        try {
            SafetensorsFile read(file);
            ADD_FAILURE() << "expected an error";
        } catch (const CheckpointError& e) {
            // Every case must fail as invalidFile, and the message must name the file.
            EXPECT_EQ(e.which(), CheckpointError::Case::invalidFile) << e.what();
            EXPECT_NE(std::string(e.what()).find("model.safetensors"), std::string::npos);
        }
    }
}

TEST(Safetensors, MissingFileOrPipeIsUnreadable) {
    TestFolder folder;
    try {
        SafetensorsFile read(folder / "model.safetensors");
        FAIL() << "expected an error";
    } catch (const CheckpointError& e) {
        EXPECT_EQ(e.which(), CheckpointError::Case::unreadableFile);
    }

    // Opening a FIFO for reading blocks until a writer comes, so the test expects the reader to
    // refuse it as not a regular file before any wait.
    const NamedPipe pipe(folder / "model.safetensors");
    const bool waited = pipe.readerWaitedDuring([&] {
        try {
            SafetensorsFile read(pipe.path());
            ADD_FAILURE() << "read a pipe as a checkpoint";
        } catch (const CheckpointError& e) {
            EXPECT_EQ(e.which(), CheckpointError::Case::unreadableFile);
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    });
    EXPECT_FALSE(waited) << "the reader opened the pipe and waited for a writer";
}

TEST(Safetensors, FailedWriteKeepsTheOldFileAndLeavesNoPartial) {
    TestFolder folder;
    const auto file = folder / "model.safetensors";
    const std::vector<float> values = {1.0f, 2.0f};
    const SafetensorsEntry good[] = {{"w", "F32", {2}, bytesOf(values)}};
    QuillmarkCore::writeSafetensors(file, good, {});
    // The good file's size, which the failed writes below must leave unchanged.
    const auto before = std::filesystem::file_size(file);

    const SafetensorsEntry wrongSize[] = {{"w", "F32", {3}, bytesOf(values)}};
    // Shape [3] needs 12 bytes but gets 8; a repeated name is refused as well.
    EXPECT_THROW(QuillmarkCore::writeSafetensors(file, wrongSize, {}), std::invalid_argument);
    const SafetensorsEntry twice[] = {{"w", "F32", {2}, bytesOf(values)}, {"w", "F32", {2}, bytesOf(values)}};
    EXPECT_THROW(QuillmarkCore::writeSafetensors(file, twice, {}), std::invalid_argument);
    EXPECT_EQ(std::filesystem::file_size(file), before);

    folder.write("not-a-folder", "x");
    // A regular file where a folder should be makes the write fail as CheckpointError.
    EXPECT_THROW(QuillmarkCore::writeSafetensors(folder / "not-a-folder" / "model.safetensors", good, {}),
                 CheckpointError);
    // No ".partial" file may be left anywhere in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
}
