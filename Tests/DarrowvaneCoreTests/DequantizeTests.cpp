/*
 * Checks WeightEncoding::dequantize on dense, lookup-table and sparse constants. Each test writes
 * blobs through MILBlobWriter, describes them in a one-line MIL program, and decodes that
 * program's first weight through MILBlobReader. ConstantFixture carries this path. Each add
 * appends a blob and returns argument text naming its offset, and decode finishes the file before
 * reading it, so every add must come before decode. Damaged inputs must raise an ExportError of
 * the invalidFile case with an exact message, which invalidFileText pulls out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/Palettizer.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"
#include "TestFiles.hpp"

using Platform::Float16;
namespace Half = Platform::Half;

using namespace DarrowvaneCore;
using namespace DarrowvaneCoreTests;

namespace {

// Rounds each float to a half and returns the halves as little-endian bytes, two per value, ready
// to append as a float16 blob.
std::vector<std::uint8_t> halfBytes(const std::vector<float>& values) {
    std::vector<Float16> halves;
    for (const float value : values) {
        halves.push_back(Half::fromFloat(value));
    }
    return Half::littleEndianBytes(halves);
}

// Builds one MIL argument of the form "name = tensor<dtype, [length]>(BLOBFILE(...))", pointing at
// weights/weight.bin at the given offset.
std::string blob(const std::string& argument, const std::string& dtype, std::size_t length, std::uint64_t offset) {
    return argument + " = tensor<" + dtype + ", [" + std::to_string(length) +
           "]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(" +
           std::to_string(offset) + ")))";
}

// A weight file and a one-constant program over it.
class ConstantFixture {
public:
    // folder_ is declared before writer_, so the folder exists when the writer's path is built
    // from it; the member order matters.
    ConstantFixture() : writer_(folder_ / "weight.bin") {}

    std::string add(const std::string& argument, MILBlobDataType type, const std::vector<std::uint8_t>& bytes) {
        const bool half = type == MILBlobDataType::float16;
        // The tensor length counts elements, not bytes: a float16 blob of 6 bytes is declared as
        // length 3, and a uint8 blob as its byte count. The offset comes from append.
        return blob(argument, half ? "fp16" : "uint8", half ? bytes.size() / 2 : bytes.size(),
                    writer_.append(type, bytes));
    }

    std::vector<float> decode(const std::string& kind, const std::string& shape, const std::string& arguments) {
        // The writer is finished before a reader opens the same file, so decode is meant to run
        // once, after all adds.
        writer_.finish();
        const MILProgram program("    tensor<fp16, [" + shape + "]> w = " + kind + "()[" + arguments + "];\n");
        const MILBlobReader reader(folder_ / "weight.bin");
        // Only the first weight op is decoded, which is why each program text holds a single
        // constant.
        return WeightEncoding::dequantize(program.weights().at(0), reader);
    }

private:
    TemporaryFolder folder_;
    MILBlobWriter writer_;
};

// Returns the message of an ExportError thrown by call and checks its case is invalidFile. Other
// exception types are not caught. If nothing is thrown, the test fails and the result is empty.
std::string invalidFileText(const std::function<void()>& call) {
    try {
        call();
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::invalidFile);
        return error.what();
    }
    ADD_FAILURE() << "no ExportError";
    return {};
}

}  // namespace

TEST(Dequantize, DenseConstant) {
    ConstantFixture fixture;
    // Each value is exact in half precision, and 65504 is the largest finite half, so the decoded
    // floats can be compared for exact equality.
    const std::string val = fixture.add("val", MILBlobDataType::float16, halfBytes({1, -2.5f, 0.099975586f, 65504}));
    EXPECT_EQ(fixture.decode("const", "2, 2", val), (std::vector<float>{1, -2.5f, 0.099975586f, 65504}));
}

TEST(Dequantize, PalettizedConstantReadsTableAndPackedIndices) {
    const std::vector<Float16> values = {Half::fromFloat(1), Half::fromFloat(2), Half::fromFloat(3),
                                         Half::fromFloat(10)};
    const Palettizer::Result result = Palettizer::palettize(values, 2);
    ConstantFixture fixture;
    const std::string indices = fixture.add("indices", MILBlobDataType::uint8, result.indices);
    const std::string lut = fixture.add("lut", MILBlobDataType::float16, Half::littleEndianBytes(result.lut));
    // The indices and the table are stored as separate blobs, and the test expects the four inputs
    // back with no rounding.
    EXPECT_EQ(fixture.decode("constexpr_lut_to_dense", "4", indices + ", " + lut), (std::vector<float>{1, 2, 3, 10}));
}

TEST(Dequantize, SparseConstantFillsMaskedPositions) {
    ConstantFixture fixture;
    // Mask bits are consumed low bit first. 0x0A sets bits 1 and 3, and 0x01 in the second byte
    // sets bit 8, so positions 1, 3 and 8 take 1.5, 2 and -4 and the rest stay 0.
    const std::string mask = fixture.add("mask", MILBlobDataType::uint8, {0x0A, 0x01});
    const std::string data = fixture.add("nonzero_data", MILBlobDataType::float16, halfBytes({1.5f, 2, -4}));
    EXPECT_EQ(fixture.decode("constexpr_sparse_to_dense", "9", mask + ", " + data),
              (std::vector<float>{0, 1.5f, 0, 2, 0, 0, 0, 0, -4}));
}

TEST(Dequantize, DamagedConstantsAreRejected) {
    struct Case {
        std::string name;
        std::string kind;
        std::string shape;
        std::vector<std::pair<std::string, std::pair<MILBlobDataType, std::vector<std::uint8_t>>>> blobs;
        std::string message;
    };
    const auto half = MILBlobDataType::float16;
    const auto bytes = MILBlobDataType::uint8;
    // Worked cases. 0x01 has one set bit for two values, and 0x03 has two bits for one. Nine
    // elements need two mask bytes but get one. 1024 zero bytes make 512 halves. A 4-entry table
    // means 2-bit indices, so 5 elements need 10 bits, or 2 bytes, but get 1. Two values meet a
    // shape of 3.
    const Case cases[] = {
        {"more values than mask bits", "constexpr_sparse_to_dense", "8",
         {{"mask", {bytes, {0x01}}}, {"nonzero_data", {half, halfBytes({1, 2})}}}, "w: mask and data disagree"},
        {"fewer values than mask bits", "constexpr_sparse_to_dense", "8",
         {{"mask", {bytes, {0x03}}}, {"nonzero_data", {half, halfBytes({1})}}}, "w: mask and data disagree"},
        {"mask too short", "constexpr_sparse_to_dense", "9",
         {{"mask", {bytes, {0x01}}}, {"nonzero_data", {half, halfBytes({1})}}}, "w: mask and data disagree"},
        {"empty table", "constexpr_lut_to_dense", "4", {{"indices", {bytes, {0x00}}}, {"lut", {half, {}}}},
         "w: a lookup table of 0 entries"},
        {"table of 512 entries", "constexpr_lut_to_dense", "4",
         {{"indices", {bytes, {0x00}}}, {"lut", {half, std::vector<std::uint8_t>(1024, 0)}}},
         "w: a lookup table of 512 entries"},
        {"indices too short", "constexpr_lut_to_dense", "5",
         {{"indices", {bytes, {0x00}}}, {"lut", {half, halfBytes({1, 2, 3, 4})}}},
         "w: 1 index bytes for 5 elements of 2 bits"},
        {"dense value count differs", "const", "3", {{"val", {half, halfBytes({1, 2})}}}, "w: 2 values for 3 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstantFixture fixture;
        std::string arguments;
        for (const auto& [argument, content] : c.blobs) {
            // Joins the arguments with ", " and leaves no leading separator before the first.
            arguments += (arguments.empty() ? "" : ", ") + fixture.add(argument, content.first, content.second);
        }
        EXPECT_EQ(invalidFileText([&] { fixture.decode(c.kind, c.shape, arguments); }), "Invalid file: " + c.message);
    }

    // The reader's own errors pass through: an "indices" blob that holds halves.
    ConstantFixture fixture;
    // This is the first blob appended, so it sits at offset 64, the offset the reader's message
    // names. It is typed float16 where an index blob must be uint8.
    const std::string indices = fixture.add("indices", half, halfBytes({1}));
    const std::string lut = fixture.add("lut", half, halfBytes({1, 2}));
    EXPECT_EQ(invalidFileText([&] { fixture.decode("constexpr_lut_to_dense", "1", indices + ", " + lut); }),
              "Invalid file: blob at 64 is not uint8");
}
