// The one safetensors reader: byte ranges that reach outside the data area (into the header, too),
// byte counts that overflow, and the metadata that only some readers look at. The engine's and the
// export's own tests cover how each of them reports these.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"
#include "Platform/Files.hpp"
#include "Platform/Safetensors.hpp"

using namespace Platform;

namespace {

// The 8-byte header length, the header and the data.
std::string safetensorsBytes(const std::string& header, const std::string& data) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(header.size()) >> (8 * i)) & 0xff));
    }
    return bytes + header + data;
}

}  // namespace

TEST(Safetensors, ByteRangesMustLieInsideTheDataArea) {
    struct Case {
        const char* name;
        std::string offsets;
        bool opens;
    };
    const Case cases[] = {
        {"the whole data", "[0,8]", true},
        {"empty at the end", "[8,8]", true},
        {"written as decimals", "[0.0,8.0]", true},
        {"start inside the header", "[-4,4]", false},
        {"wholly inside the header", "[-8,0]", false},
        {"most negative start", "[-9223372036854775808,0]", false},
        {"reversed", "[8,4]", false},
        {"end past the data", "[0,9]", false},
        {"end that overflows when the header is added", "[0,9223372036854775807]", false},
    };
    TempFolder folder("safetensors-ranges");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.write(
            "t.safetensors",
            safetensorsBytes(R"({"t":{"dtype":"U8","shape":[8],"data_offsets":)" + c.offsets + "}}", "01234567"));
        try {
            const Safetensors::File file(path);
            EXPECT_TRUE(c.opens);
            const Safetensors::Tensor& tensor = file.tensors().at("t");
            EXPECT_GE(tensor.begin, static_cast<std::int64_t>(file.mapped().size()) - 8);
        } catch (const SafetensorsError& error) {
            EXPECT_FALSE(c.opens) << error.what();
            EXPECT_EQ(error.which(), SafetensorsError::Case::outOfBounds);
            EXPECT_EQ(error.tensor(), "t");
        }
    }
}

TEST(Safetensors, ByteCountsRefuseWhatNoRangeCanHold) {
    constexpr std::int64_t big = std::int64_t{1} << 62;
    struct Case {
        const char* name;
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::optional<std::int64_t> bytes;
    };
    const Case cases[] = {
        {"matrix", "F32", {2, 3}, 24},
        {"scalar", "F16", {}, 2},
        {"empty", "F32", {0, 7}, 0},
        {"elements fit, bytes do not", "F32", {big}, std::nullopt},
        {"elements overflow", "U8", {big, 4}, std::nullopt},
        {"product wraps to a small number", "U8", {big, 8, 1}, std::nullopt},
        {"two negatives make a positive", "F32", {-1, -2}, std::nullopt},
        {"negative beside a zero", "F32", {0, -1}, std::nullopt},
        {"type in lower case", "f32", {2}, std::nullopt},
        {"type the format lacks", "F12", {2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Safetensors::byteCount(c.dtype, c.shape), c.bytes);
    }
    EXPECT_EQ(Safetensors::elementCount(std::vector<std::int64_t>{big, 2}), std::nullopt);
    EXPECT_EQ(Safetensors::elementCount(std::vector<std::int64_t>{big, 1}), big);
}

TEST(Safetensors, DamagedMetadataOpensAndFailsOnlyWhenAskedFor) {
    TempFolder folder("safetensors-metadata");
    const auto damaged = folder.write("damaged.safetensors", safetensorsBytes(R"({"__metadata__":{"format":1}})", ""));
    const Safetensors::File file(damaged);
    EXPECT_TRUE(file.tensors().empty());
    try {
        file.metadata();
        ADD_FAILURE() << "no error";
    } catch (const SafetensorsError& error) {
        EXPECT_EQ(error.which(), SafetensorsError::Case::damagedMetadata);
    }

    const auto written = folder / "written.safetensors";
    const std::vector<std::uint8_t> data = {1, 2, 3};
    const Safetensors::Entry entries[] = {{"b", "U8", {3}, std::as_bytes(std::span(data))}};
    Safetensors::write(written, entries, {{"format", "pt"}});
    const Safetensors::File read(written);
    EXPECT_EQ(read.metadata(), (std::map<std::string, std::string>{{"format", "pt"}}));
    const auto bytes = read.bytes(read.tensors().at("b"));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), data);
}
