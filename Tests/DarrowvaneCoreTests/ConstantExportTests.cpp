// The export's one-sweep encoding against the step-by-step composition it replaces (keepPart,
// encode, dequantize, relativeDifference): same blobs byte for byte, same differences bit for bit,
// over every kind and part, sizes around the piece boundaries and values that test the edges of
// half precision.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DarrowvaneCore/ConstantDecoder.hpp"
#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/ConstantExport.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"
#include "TestFiles.hpp"

using namespace DarrowvaneCore;
using namespace DarrowvaneCoreTests;

namespace {

using Kind = MILWeightOp::Kind;
using Part = WeightSource::Part;

// Mostly small normal values like a weight matrix, with a few far outliers, zeros of both signs,
// values that round to half subnormals or to zero, and, where asked, values beyond the half range
// and NaN.
std::vector<float> weights(std::size_t count, std::uint32_t seed, bool nonFinite) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    std::uniform_int_distribution<int> pick(0, 199);
    std::vector<float> values(count);
    for (float& value : values) {
        switch (pick(random)) {
            case 0:
                value = normal(random) * 40;
                break;
            case 1:
                value = 0.0f;
                break;
            case 2:
                value = -0.0f;
                break;
            case 3:
                value = normal(random) * 1e-4f;
                break;
            case 4:
                value = nonFinite ? 70000.0f : 1.0f;
                break;
            case 5:
                value = nonFinite ? std::numeric_limits<float>::quiet_NaN() : -1.0f;
                break;
            default:
                value = normal(random);
        }
    }
    return values;
}

// A template constant of the kind holding `values`, written to a weight file.
struct TemplateConstant {
    TemporaryFolder folder;
    MILWeightOp op;
    std::unique_ptr<MILBlobReader> reader;

    TemplateConstant(Kind kind, const std::vector<float>& values, int nbits) {
        const ConstantEncoding::Encoded encoded = ConstantEncoding::encode(values, kind, nbits);
        const std::filesystem::path path = folder / "weight.bin";
        MILBlobWriter writer(path);
        op.variable = "w";
        op.kind = kind;
        op.dtype = "fp16";
        op.shape = {static_cast<std::int64_t>(values.size())};
        for (const auto& [argument, blob] : encoded.blobs) {
            const bool half = blob.type == MILBlobDataType::float16;
            const auto length = static_cast<std::int64_t>(half ? blob.bytes.size() / 2 : blob.bytes.size());
            op.blobs[argument] = {half ? "fp16" : "uint8", {length}, writer.append(blob.type, blob.bytes)};
        }
        writer.finish();
        reader = std::make_unique<MILBlobReader>(path);
    }
};

// The same double bit for bit, except that any NaN matches any NaN: which NaN a sum ends with depends
// on the order the compiler gives the operands, and the report writes every NaN as "nan".
bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expectSameAsSteps(std::vector<float> values, Part part, const TemplateConstant& current, int nbits,
                       const std::string& label) {
    SCOPED_TRACE(label);
    std::vector<float> stepValues = values;
    const std::optional<std::int64_t> outliers = ConstantEncoding::keepPart(stepValues, part);
    const ConstantEncoding::Encoded expected = ConstantEncoding::encode(stepValues, current.op.kind, nbits);
    const std::vector<float> templateValues = WeightEncoding::dequantize(current.op, *current.reader);

    const ConstantExport::Result result = ConstantExport::encode(values, part, current.op, nbits, *current.reader, "k");
    EXPECT_EQ(result.outliers, outliers);
    ASSERT_EQ(result.blobs.size(), expected.blobs.size());
    for (const auto& [argument, blob] : expected.blobs) {
        ASSERT_TRUE(result.blobs.contains(argument)) << argument;
        EXPECT_EQ(result.blobs.at(argument).type, blob.type) << argument;
        EXPECT_TRUE(result.blobs.at(argument).bytes == blob.bytes) << argument;
    }
    EXPECT_PRED2(sameNumber, result.templateDifference, relativeDifference(templateValues, expected.values));
    EXPECT_PRED2(sameNumber, result.quantizationError, relativeDifference(expected.represented, expected.values));
}

TEST(ConstantExport, MatchesTheStepByStepEncodingForEveryKindAndPart) {
    const std::vector<std::size_t> sizes = {1, 2, 7, 8, 9, 2047, 2048, 2049, 6000};
    std::uint32_t seed = 1;
    for (const std::size_t size : sizes) {
        for (const Part part : {Part::full, Part::inlier, Part::outlier}) {
            // A NaN makes the mean NaN and leaves no outlier, so only whole tensors get one.
            const bool nonFinite = part == Part::full;
            for (const Kind kind : {Kind::dense, Kind::sparse}) {
                const TemplateConstant current(kind, weights(size, seed++, true), 0);
                expectSameAsSteps(weights(size, seed++, nonFinite), part, current, 0,
                                  std::string(rawValue(kind)) + " " + std::string(partName(part)) + " of " +
                                      std::to_string(size));
            }
            for (const int nbits : {1, 3, 4, 8}) {
                const TemplateConstant current(Kind::palettized, weights(size, seed++, false), nbits);
                expectSameAsSteps(weights(size, seed++, false), part, current, nbits,
                                  std::to_string(nbits) + "-bit " + std::string(partName(part)) + " of " +
                                      std::to_string(size));
            }
        }
    }
}

TEST(ConstantExport, EmptyDenseAndSparseConstantsDifferByNothing) {
    for (const Kind kind : {Kind::dense, Kind::sparse}) {
        const TemplateConstant current(kind, {}, 0);
        expectSameAsSteps({}, Part::full, current, 0, std::string(rawValue(kind)));
    }
}

TEST(ConstantExport, TemplateValuesOfAnotherKindAndAllZeroValues) {
    // The template stores a constant the new values do not resemble at all: all zeros against a
    // full table, and a sparse template of a tensor whose new values are all zero.
    const std::vector<float> zeros(3000, 0.0f);
    const TemplateConstant palettized(Kind::palettized, weights(3000, 7, false), 4);
    expectSameAsSteps(zeros, Part::full, palettized, 4, "zeros against a table");
    const TemplateConstant sparse(Kind::sparse, weights(3000, 8, true), 0);
    expectSameAsSteps(zeros, Part::outlier, sparse, 0, "zeros against a sparse constant");
}

TEST(ConstantExport, NonFinitePalettizedValueNamesTheFirstOne) {
    std::vector<float> values = weights(100, 3, false);
    values[40] = -70000.0f;
    values[60] = std::numeric_limits<float>::quiet_NaN();
    const TemplateConstant current(Kind::palettized, weights(100, 4, false), 2);
    try {
        ConstantExport::encode(values, Part::full, current.op, 2, *current.reader, "model.w");
        FAIL() << "a palettized infinity was accepted";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::invalidFile);
        EXPECT_NE(std::string(error.what()).find("model.w holds a value that is infinite or not a number in half "
                                                 "precision (-inf), which w cannot store"),
                  std::string::npos)
            << error.what();
    }
}

// Tiled transposition against the element formula, on shapes that are and are not multiples of
// the tile, and its refusal of shapes that are not a matrix of the values.
TEST(ConstantExport, TranspositionMovesEveryElement) {
    for (const auto& [rows, columns] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 1}, {1, 70}, {70, 1}, {32, 64}, {37, 70}, {100, 33}}) {
        std::vector<float> values(static_cast<std::size_t>(rows * columns));
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<float>(i);
        }
        const std::vector<float> result = ConstantEncoding::transposed(values, {rows, columns}, "k");
        for (std::int64_t i = 0; i < rows; ++i) {
            for (std::int64_t j = 0; j < columns; ++j) {
                ASSERT_EQ(result[static_cast<std::size_t>(j * rows + i)], values[static_cast<std::size_t>(i * columns + j)])
                    << rows << " x " << columns;
            }
        }
    }
    const std::vector<float> six(6);
    for (const std::vector<std::int64_t>& shape : std::vector<std::vector<std::int64_t>>{{6}, {2, 4}, {1, 2, 3}}) {
        EXPECT_THROW(ConstantEncoding::transposed(six, shape, "k"), ExportError);
    }
}

// What a decoding throws, as text; empty when it succeeds.
template <typename Decode>
std::string failure(const Decode& decode) {
    try {
        decode();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST(ConstantExport, DamagedTemplateConstantsFailAsTheWholeDecodingDoes) {
    TemporaryFolder folder;
    const std::filesystem::path path = folder / "weight.bin";
    MILBlobWriter writer(path);
    const std::uint64_t halves = writer.append(MILBlobDataType::float16, std::vector<std::uint8_t>(20, 0x3C));
    const std::uint64_t oneHalf = writer.append(MILBlobDataType::float16, std::vector<std::uint8_t>{0, 0x3C});
    const std::uint64_t bytes = writer.append(MILBlobDataType::uint8, std::vector<std::uint8_t>{0xFF, 0x0F, 0x01});
    writer.finish();
    const MILBlobReader reader(path);

    const auto constant = [](Kind kind, std::int64_t count, std::map<std::string, std::uint64_t> offsets) {
        MILWeightOp op;
        op.variable = "w";
        op.kind = kind;
        op.dtype = "fp16";
        op.shape = {count};
        for (const auto& [argument, offset] : offsets) {
            op.blobs[argument] = {"fp16", {1}, offset};
        }
        return op;
    };
    const std::vector<std::pair<std::string, MILWeightOp>> cases = {
        {"dense values of another count", constant(Kind::dense, 9, {{"val", halves}})},
        {"dense values in a byte blob", constant(Kind::dense, 3, {{"val", bytes}})},
        {"dense values at no record", constant(Kind::dense, 3, {{"val", 1u << 20}})},
        {"a table of one entry", constant(Kind::palettized, 3, {{"lut", oneHalf}, {"indices", bytes}})},
        {"indices too short", constant(Kind::palettized, 25, {{"lut", halves}, {"indices", bytes}})},
        {"indices in a half blob", constant(Kind::palettized, 3, {{"lut", halves}, {"indices", halves}})},
        {"a mask too short", constant(Kind::sparse, 30, {{"mask", bytes}, {"nonzero_data", halves}})},
        {"more mask bits than values", constant(Kind::sparse, 20, {{"mask", bytes}, {"nonzero_data", halves}})},
        {"fewer mask bits than values", constant(Kind::sparse, 9, {{"mask", bytes}, {"nonzero_data", halves}})},
        {"a missing argument", constant(Kind::sparse, 9, {{"mask", bytes}})},
    };
    for (const auto& testCase : cases) {
        const std::string& description = testCase.first;
        const MILWeightOp& op = testCase.second;
        const std::string expected = failure([&] { WeightEncoding::dequantize(op, reader); });
        EXPECT_FALSE(expected.empty()) << description;
        EXPECT_EQ(failure([&] { ConstantDecoder(op, reader); }), expected) << description;
    }
}

}  // namespace
