// Reading checkpoints: the three element types, shard folders, and a table of hostile files that
// must each end in the documented error rather than a read outside the file.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "../Support/NamedPipe.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "Platform/Files.hpp"
#include "Platform/Float16.hpp"
#include "Platform/Json.hpp"
#include "TestFiles.hpp"

namespace DarrowvaneCore {
namespace Half = Platform::Half;
namespace {

using DarrowvaneCoreTests::littleEndian;
using DarrowvaneCoreTests::safetensorsFile;
using DarrowvaneCoreTests::TemporaryFolder;
using DarrowvaneCoreTests::writeFile;

// Appends each float's IEEE bit pattern as four little-endian bytes, the byte order the reader
// expects for F32 data; for example 1.0f (0x3F800000) becomes 00 00 80 3F.
std::string floatBytes(std::initializer_list<float> values) {
    std::string bytes;
    for (const float v : values) {
        bytes += littleEndian(std::bit_cast<std::uint32_t>(v), 4);
    }
    return bytes;
}

// Takes raw 16-bit patterns rather than values, so the same helper feeds both F16 and BF16 data,
// two little-endian bytes each.
std::string halfBytes(std::initializer_list<std::uint16_t> patterns) {
    std::string bytes;
    for (const std::uint16_t p : patterns) {
        bytes += littleEndian(p, 2);
    }
    return bytes;
}

// Runs the action and returns the ExportError it throws; fails the test when it throws nothing.
template <typename Action>
ExportError exportErrorOf(Action&& action) {
    // Any other exception type escapes to gtest and fails the test on its own. When nothing is
    // thrown, a dummy invalidFile error is returned so callers can still inspect it without
    // crashing.
    try {
        action();
    } catch (const ExportError& error) {
        return error;
    }
    ADD_FAILURE() << "no ExportError was thrown";
    return ExportError::invalidFile("<nothing thrown>");
}

TEST(SafeTensors, ReadsTheThreeElementTypesAsFloats) {
    TemporaryFolder folder;
    // The three tensors are packed back to back, and the trailing comments give each one's byte
    // range inside the data section. That range is what the header's data_offsets repeat, counted
    // from the end of the header.
    const std::string data = floatBytes({1.5f, -2.0f, 0.25f, 1e30f, -0.0f, 3.0f}) +  // 0..24
                             halfBytes({0x3C00, 0x7C00, 0xC000, 0x0001}) +           // 24..32
                             halfBytes({0x3F80, 0xC040});                            // 32..36
    // The unknown "extra" key on w16 and the __metadata__ entry must both be tolerated. Only real
    // tensor descriptions become entries, which is why three entries are expected.
    const std::string header = R"({"__metadata__":{"format":"pt"},)"
                               R"("w32":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                               R"("w16":{"dtype":"F16","shape":[4],"data_offsets":[24,32],"extra":true},)"
                               R"("wbf":{"dtype":"BF16","shape":[2,1],"data_offsets":[32,36]}})";
    writeFile(folder / "model.safetensors", safetensorsFile(header, data));

    const SafeTensors tensors(folder / "model.safetensors");
    ASSERT_EQ(tensors.entries().size(), 3u);
    EXPECT_EQ(tensors.files().size(), 1u);

    const auto w32 = tensors.floats("w32");
    EXPECT_EQ(w32.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(w32.values, (std::vector<float>{1.5f, -2.0f, 0.25f, 1e30f, -0.0f, 3.0f}));
    // EXPECT_EQ cannot tell -0.0f from 0.0f, so the sign bit of the fifth value is checked on its
    // own.
    EXPECT_TRUE(std::signbit(w32.values[4]));

    const auto w16 = tensors.floats("w16");
    ASSERT_EQ(w16.values.size(), 4u);
    // The F16 patterns widen as IEEE halves: 0x3C00 is 1.0, 0x7C00 is +infinity, 0xC000 is -2.0
    // and 0x0001 is the smallest subnormal, 2^-24. This covers the normal, special and subnormal
    // paths.
    EXPECT_EQ(w16.values[0], 1.0f);
    EXPECT_EQ(w16.values[1], INFINITY);
    EXPECT_EQ(w16.values[2], -2.0f);
    EXPECT_EQ(w16.values[3], 0x1p-24f);

    const auto wbf = tensors.floats("wbf");
    EXPECT_EQ(wbf.shape, (std::vector<std::int64_t>{2, 1}));
    // BF16 is the top half of an F32, so 0x3F80 widens to 0x3F800000 (1.0f) and 0xC040 to
    // 0xC0400000 (-3.0f).
    EXPECT_EQ(wbf.values, (std::vector<float>{1.0f, -3.0f}));

    const SafeTensors::Entry& entry = tensors.entries().at("w16");
    // Entry offsets are absolute file positions. The data starts after the 8-byte length prefix
    // and the header, so w16's relative range [24,32] becomes [dataStart+24, dataStart+32].
    const auto dataStart = static_cast<std::int64_t>(8 + header.size());
    EXPECT_EQ(entry.begin, dataStart + 24);
    EXPECT_EQ(entry.end, dataStart + 32);
    EXPECT_EQ(entry.dtype, "F16");
}

TEST(SafeTensors, LaterShardsWinAndOnlyExactExtensionsCount) {
    TemporaryFolder folder;
    const std::string header = R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
    // Files are written in the order b then a, so the result cannot depend on creation order.
    // Shards are sorted by name, giving a then b, and b's value 2.0 wins for the duplicate key
    // "w".
    writeFile(folder / "b.safetensors", safetensorsFile(header, floatBytes({2.0f})));
    writeFile(folder / "a.safetensors", safetensorsFile(header, floatBytes({1.0f})));
    // The extension match is case-sensitive, so c.SAFETENSORS is ignored: it would otherwise have
    // supplied 3.0. notes.txt is ignored too, which leaves two files.
    writeFile(folder / "c.SAFETENSORS", safetensorsFile(header, floatBytes({3.0f})));
    writeFile(folder / "notes.txt", "not a shard");

    const SafeTensors tensors(folder.path());
    EXPECT_EQ(tensors.files().size(), 2u);
    EXPECT_EQ(tensors.floats("w").values, std::vector<float>{2.0f});
    // file holds the index into files(): 1 is b.safetensors, the later of the two sorted shards.
    EXPECT_EQ(tensors.entries().at("w").file, 1);

    // Hidden shards count too, and "." sorts before the letters.
    writeFile(folder / ".z.safetensors", safetensorsFile(header, floatBytes({9.0f})));
    // .z.safetensors sorts first (index 0), so b.safetensors still comes last and its 2.0 still
    // wins over 9.0.
    EXPECT_EQ(SafeTensors(folder.path()).floats("w").values, std::vector<float>{2.0f});
}

TEST(SafeTensors, AnyExtensionOpensAsASingleFile) {
    TemporaryFolder folder;
    // A path that names a file is read as one checkpoint whatever its extension. An empty shape is
    // a scalar and takes exactly four F32 bytes.
    writeFile(folder / "weights.bin",
              safetensorsFile(R"({"w":{"dtype":"F32","shape":[],"data_offsets":[0,4]}})", floatBytes({7.0f})));
    const auto tensor = SafeTensors(folder / "weights.bin").floats("w");
    EXPECT_EQ(tensor.values, std::vector<float>{7.0f});
    EXPECT_TRUE(tensor.shape.empty());
}

TEST(SafeTensors, MissingPathsFoldersAndTensors) {
    TemporaryFolder folder;
    const auto missing = folder / "absent.safetensors";
    // A missing path fails before any extension or folder logic runs, and the message carries the
    // full path.
    EXPECT_STREQ(exportErrorOf([&] { SafeTensors{missing}; }).what(),
                 ("Invalid file: " + missing.string() + " does not exist").c_str());

    // Neither model.SafeTensors (wrong case) nor readme.txt counts as a shard, so the folder is
    // reported as having none. The message text omits the "Invalid file: " prefix that what()
    // adds.
    writeFile(folder / "model.SafeTensors", safetensorsFile(R"({"__metadata__":{}})", ""));
    writeFile(folder / "readme.txt", "");
    const ExportError noShards = exportErrorOf([&] { SafeTensors{folder.path()}; });
    EXPECT_EQ(noShards.errorCase(), ExportError::Case::invalidFile);
    EXPECT_EQ(noShards.text(), "no .safetensors in " + folder.path().string());

    // __metadata__ is skipped whatever its JSON type, even an array, so the file opens with no
    // entries. Lookups then fail with missingTensor, not invalidFile.
    writeFile(folder / "only-metadata.safetensors", safetensorsFile(R"({"__metadata__":[1,2]})", ""));
    const SafeTensors empty(folder / "only-metadata.safetensors");
    EXPECT_TRUE(empty.entries().empty());
    const ExportError absent = exportErrorOf([&] { empty.floats("encoder.weight"); });
    EXPECT_EQ(absent.errorCase(), ExportError::Case::missingTensor);
    EXPECT_STREQ(absent.what(), "Missing source tensor: encoder.weight");
}

// Files whose opening must fail with an ExportError text; "{path}" and "{name}" stand for the
// file's full path and its last component.
TEST(SafeTensors, HostileFilesFailToOpenWithTheirText) {
    const std::string four = floatBytes({1.0f});
    // Every hostile header includes a valid tensor "ok" before "t", so each failure comes from the
    // t description rather than from an empty header.
    const auto tensor = [](std::string_view description) {
        return std::string(R"({"ok":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"t":)") +
               std::string(description) + "}";
    };
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    };
    const std::string validHeader = tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4]})");
    // The expected texts fall into three groups. Framing and whole-header faults name the full
    // path, malformed descriptions name the file and the key, and bad byte ranges name only the
    // key followed by "out of bounds".
    const Case cases[] = {
        {"empty file", "", "{path}"},
        {"seven bytes", std::string(7, '\0'), "{path}"},
        {"header length 0", littleEndian(0, 8) + four, "{path}"},
        {"header length one past the end", littleEndian(validHeader.size() + 5, 8) + validHeader + four, "{path}"},
        {"header length 2^63", littleEndian(1ull << 63, 8) + validHeader, "{path}"},
        {"header length 2^64-1 (would wrap when 8 is added)", littleEndian(~0ull, 8) + validHeader, "{path}"},
        {"header is an array", safetensorsFile("[1,2,3]", ""), "{path}"},
        {"header is a string", safetensorsFile(R"("w")", ""), "{path}"},
        {"description not an object", safetensorsFile(tensor("[0,4]"), four), "{name}: t"},
        {"dtype missing", safetensorsFile(tensor(R"({"shape":[1],"data_offsets":[0,4]})"), four), "{name}: t"},
        {"dtype a number", safetensorsFile(tensor(R"({"dtype":32,"shape":[1],"data_offsets":[0,4]})"), four),
         "{name}: t"},
        {"shape missing", safetensorsFile(tensor(R"({"dtype":"F32","data_offsets":[0,4]})"), four), "{name}: t"},
        {"shape not integral", safetensorsFile(tensor(R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,4]})"), four),
         "{name}: t"},
        {"shape beyond 64 bits",
         safetensorsFile(tensor(R"({"dtype":"F32","shape":[18446744073709551615],"data_offsets":[0,4]})"), four),
         "{name}: t"},
        {"shape a string", safetensorsFile(tensor(R"({"dtype":"F32","shape":"1","data_offsets":[0,4]})"), four),
         "{name}: t"},
        {"three offsets", safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,4]})"), four),
         "{name}: t"},
        {"one offset", safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[4]})"), four), "{name}: t"},
        {"offsets beyond 64 bits",
         safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,1e300]})"), four), "{name}: t"},
        {"reversed offsets", safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[8,4]})"), four),
         "t out of bounds"},
        {"end one past the file", safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,5]})"), four),
         "t out of bounds"},
        {"huge offsets",
         safetensorsFile(
             tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[9223372036854775800,9223372036854775804]})"), four),
         "t out of bounds"},
        {"offsets that overflow when the header is added",
         safetensorsFile(
             tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[9223372036854775807,9223372036854775807]})"), four),
         "t out of bounds"},
        {"start before the file",
         safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[-9223372036854775808,4]})"), four),
         "t out of bounds"},
        {"range inside the header",
         safetensorsFile(tensor(R"({"dtype":"F16","shape":[2],"data_offsets":[-4,0]})"), four), "t out of bounds"},
        {"start inside the header",
         safetensorsFile(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[-2,2]})"), four), "t out of bounds"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "hostile.safetensors";
        writeFile(path, c.file);
        std::string expected = c.text;
        // Only the first "{path}" or "{name}" is replaced, which is enough because each expected
        // text holds at most one.
        if (const auto at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, path.string());
        }
        if (const auto at = expected.find("{name}"); at != std::string::npos) {
            expected.replace(at, 6, "hostile.safetensors");
        }
        // One file path is reused and overwritten for every case. All failures must be
        // invalidFile, and text() excludes the "Invalid file: " prefix.
        const ExportError error = exportErrorOf([&] { SafeTensors{path}; });
        EXPECT_EQ(error.errorCase(), ExportError::Case::invalidFile);
        EXPECT_EQ(error.text(), expected);
    }
}

TEST(SafeTensors, HeadersThatAreNotJsonNameTheFile) {
    const struct {
        const char* name;
        std::string header;
    } cases[] = {
        {"cut short", R"({"w":{"dtype":)"},
        {"number beyond double", R"({"w":{"dtype":"F32","shape":[1e999],"data_offsets":[0,4]}})"},
        {"not UTF-8", "{\"\xC3\x28\":1}"},
    };
    TemporaryFolder folder;
    const auto path = folder / "broken.safetensors";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, safetensorsFile(c.header, std::string(4, '\0')));
        try {
            SafeTensors tensors(path);
            ADD_FAILURE() << "opened a broken header";
        } catch (const Platform::JsonError& error) {
            // A JSON failure propagates as Platform::JsonError rather than ExportError, but its
            // message must still contain the file's path.
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
        }
    }
}

TEST(SafeTensors, ShardFolderFailsWholeWhenOneShardIsDamaged) {
    TemporaryFolder folder;
    writeFile(folder / "a.safetensors",
              safetensorsFile(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", floatBytes({1.0f})));
    // Five bytes cannot even hold the 8-byte length prefix. A single damaged shard fails the whole
    // folder, and the error names that shard rather than the folder.
    writeFile(folder / "b.safetensors", std::string(5, '\0'));
    const ExportError error = exportErrorOf([&] { SafeTensors{folder.path()}; });
    EXPECT_EQ(error.text(), (folder / "b.safetensors").string());
}

// A pipe among the shards, or as the weight file, is refused at once rather than waited on.
TEST(SafeTensors, NamedPipesAreRefusedWithoutWaiting) {
    TemporaryFolder folder;
    writeFile(folder / "a.safetensors",
              safetensorsFile(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", floatBytes({1.0f})));
    const NamedPipe shard(folder / "b.safetensors");
    // Both opens, through the folder and directly, must throw FileError. The test expects that no
    // reader waited on the pipe in the meantime, since opening a pipe for reading would otherwise
    // block until a writer appears.
    const bool waited = shard.readerWaitedDuring([&] {
        EXPECT_THROW(SafeTensors{folder.path()}, Platform::FileError);
        EXPECT_THROW(SafeTensors{shard.path()}, Platform::FileError);
    });
    EXPECT_FALSE(waited);

    std::filesystem::create_directories(folder / "weights");
    const NamedPipe weights(folder / "weights" / "weight.bin");
    // The MIL weight-file reader is held to the same rule as checkpoint shards.
    EXPECT_FALSE(weights.readerWaitedDuring([&] { EXPECT_THROW(MILBlobReader{weights.path()}, Platform::FileError); }));
}

// Descriptions that open but cannot be converted.
TEST(SafeTensors, ConversionChecksDtypeAndLength) {
    struct Case {
        const char* name;
        std::string description;
        std::string error;  // empty: converts
        std::size_t count = 0;
    };
    // Every case reads from the same 8 data bytes, 1.0f and 2.0f. Opening the file only checks
    // that offsets lie inside the file. The element count and dtype are checked when floats()
    // converts, so the byte length must equal the number of elements times the element width.
    const Case cases[] = {
        {"empty tensor", R"({"dtype":"F32","shape":[0],"data_offsets":[0,0]})", "", 0},
        {"scalar needs four bytes", R"({"dtype":"F32","shape":[],"data_offsets":[0,0]})", "Invalid file: t"},
        {"too few bytes for the shape", R"({"dtype":"F32","shape":[3],"data_offsets":[0,8]})", "Invalid file: t"},
        {"too many bytes for the shape", R"({"dtype":"F16","shape":[3],"data_offsets":[0,8]})", "Invalid file: t"},
        {"BF16 length", R"({"dtype":"BF16","shape":[2,2],"data_offsets":[0,8]})", "", 4},
        {"negative dimensions multiplying to a fitting count",
         R"({"dtype":"F32","shape":[-1,-2],"data_offsets":[0,8]})", "Invalid file: t"},
        {"negative dimension beside a zero", R"({"dtype":"F32","shape":[0,-1],"data_offsets":[0,0]})",
         "Invalid file: t"},
        {"element count overflows", R"({"dtype":"F32","shape":[4611686018427387904,4],"data_offsets":[0,8]})",
         "Invalid file: t"},
        {"byte count overflows", R"({"dtype":"F16","shape":[4611686018427387904,2],"data_offsets":[0,8]})",
         "Invalid file: t"},
        {"product wraps to the right length",
         R"({"dtype":"F32","shape":[4611686018427387904,8,1],"data_offsets":[0,8]})", "Invalid file: t"},
        {"F64", R"({"dtype":"F64","shape":[1],"data_offsets":[0,8]})", "Invalid file: t has unsupported dtype F64"},
        {"lower case", R"({"dtype":"f16","shape":[4],"data_offsets":[0,8]})",
         "Invalid file: t has unsupported dtype f16"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "t.safetensors";
        writeFile(path, safetensorsFile(R"({"t":)" + c.description + "}", floatBytes({1.0f, 2.0f})));
        const SafeTensors tensors(path);
        if (c.error.empty()) {
            EXPECT_EQ(tensors.floats("t").values.size(), c.count);
        } else {
            EXPECT_STREQ(exportErrorOf([&] { tensors.floats("t"); }).what(), c.error.c_str());
        }
    }
}

TEST(SafeTensors, OverlappingRangesAndTheLastByteOfTheFile) {
    TemporaryFolder folder;
    const std::string header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                               R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]},)"
                               R"("c":{"dtype":"F16","shape":[2],"data_offsets":[8,12]}})";
    // The ranges overlap on purpose: b shares a's second float, and c is the last four bytes read
    // as halves. b and c end exactly at the file's last byte, so an end equal to the file size
    // must be accepted.
    writeFile(folder / "t.safetensors", safetensorsFile(header, floatBytes({1.0f, 2.0f, 3.0f})));
    const SafeTensors tensors(folder / "t.safetensors");
    EXPECT_EQ(tensors.floats("a").values, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(tensors.floats("b").values, (std::vector<float>{2.0f, 3.0f}));
    // 3.0f is stored little-endian as 00 00 40 40, so the halves are 0x0000 (0.0) and 0x4040 (2^1
    // × 1.0625 = 2.125).
    EXPECT_EQ(tensors.floats("c").values, (std::vector<float>{0.0f, 2.125f}));  // the two halves of 3.0f (0x40400000)
    // end is exclusive and absolute, so a range ending at the last byte has end equal to the
    // mapped size.
    EXPECT_EQ(tensors.entries().at("b").end, static_cast<std::int64_t>(tensors.files()[0].mapped().size()));
}

TEST(SafeTensors, ConcurrentReadersSeeTheSameValues) {
    TemporaryFolder folder;
    std::string data;
    std::string header = "{";
    for (int i = 0; i < 8; ++i) {
        const auto begin = data.size();
        for (int j = 0; j < 1000; ++j) {
            // Tensor t<i> holds i*1000 + j at index j, so every value is distinct and any read
            // from the wrong range shows up.
            data += littleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(i * 1000 + j)), 4);
        }
        header += (i ? "," : "") + std::string("\"t") + std::to_string(i) + R"(":{"dtype":"F32","shape":[1000],)" +
                  R"("data_offsets":[)" + std::to_string(begin) + "," + std::to_string(data.size()) + "]}";
    }
    writeFile(folder / "t.safetensors", safetensorsFile(header + "}", data));
    const SafeTensors tensors(folder / "t.safetensors");
    std::vector<std::jthread> readers;
    std::vector<int> wrong(8, 0);
    for (int i = 0; i < 8; ++i) {
        // Each thread writes only its own slot of wrong, so the counters need no locking. All
        // eight threads read the same SafeTensors object at once.
        readers.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                const auto values = tensors.floats("t" + std::to_string(i)).values;
                for (int j = 0; j < 1000; ++j) {
                    wrong[i] += values[j] != static_cast<float>(i * 1000 + j);
                }
            }
        });
    }
    // Destroying the jthreads joins them, so every count is final before the comparison.
    readers.clear();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Large tensors of each element type, read whole, into a caller's buffer and in pieces on several
// threads: the same bits every way, including the infinities and NaNs that the fast half widening
// hands to the exact scalar one.
TEST(SafeTensors, ReadingIntoABufferAndInPiecesGivesTheSameValues) {
    constexpr std::size_t count = 3'000'007;  // several pieces and an odd tail
    std::string data;
    std::string header = "{";
    const char* const dtypes[] = {"F16", "BF16", "F32"};
    for (const char* dtype : dtypes) {
        // F32 is 4 bytes wide and both half types are 2, which also sets each tensor's byte range
        // in the header.
        const std::size_t width = std::string_view(dtype) == "F32" ? 4 : 2;
        const auto begin = data.size();
        for (std::size_t i = 0; i < count; ++i) {
            // Every 16-bit pattern in turn, so specials fall inside eight-value groups.
            const auto pattern = static_cast<std::uint32_t>((i * 40503u) & 0xFFFF);
            // The F32 data repeats the pattern in both halves, which makes every word distinct
            // from its BF16 counterpart and also reaches NaN and infinity bit patterns.
            data += littleEndian(width == 4 ? (pattern << 16) | pattern : pattern, static_cast<int>(width));
        }
        header += (begin ? "," : "") + std::string("\"") + dtype + R"(":{"dtype":")" + dtype + R"(","shape":[)" +
                  std::to_string(count) + R"(],"data_offsets":[)" + std::to_string(begin) + "," +
                  std::to_string(data.size()) + "]}";
    }
    TemporaryFolder folder;
    writeFile(folder / "t.safetensors", safetensorsFile(header + "}", data));
    const SafeTensors tensors(folder / "t.safetensors");
    for (const char* dtype : dtypes) {
        SCOPED_TRACE(dtype);
        const std::vector<float> whole = tensors.floats(dtype).values;
        ASSERT_EQ(whole.size(), count);
        ASSERT_EQ(tensors.elementCount(dtype), count);
        const auto pattern = [](std::size_t i) { return static_cast<std::uint32_t>((i * 40503u) & 0xFFFF); };
        for (const std::size_t i : {std::size_t{0}, std::size_t{1}, count / 2, count - 1}) {
            // Expected bits are built independently. F16 uses the scalar Half::toFloat, BF16
            // shifts the pattern into the top half, and F32 is the stored word itself.
            const std::uint32_t expected =
                std::string_view(dtype) == "F16"
                    ? std::bit_cast<std::uint32_t>(Half::toFloat({static_cast<std::uint16_t>(pattern(i))}))
                : std::string_view(dtype) == "BF16" ? pattern(i) << 16
                                                    : (pattern(i) << 16) | pattern(i);
            // The comparison uses raw bits so that NaN payloads and signed zeros are checked too;
            // a float comparison would treat NaN as unequal to itself.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(whole[i]), expected) << i;
        }
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            // The buffer is prefilled with 42.0f so that any element the threaded read skips fails
            // the bitwise comparison.
            std::vector<float> buffer(count, 42.0f);
            tensors.read(dtype, buffer, threads);
            // memcmp compares bits, so NaNs must match the whole-tensor read exactly.
            EXPECT_EQ(std::memcmp(buffer.data(), whole.data(), count * sizeof(float)), 0);
        }
        std::vector<float> tooSmall(count - 1);
        // A buffer one element short is refused with std::invalid_argument rather than partly
        // filled.
        EXPECT_THROW(tensors.read(dtype, tooSmall), std::invalid_argument);
    }
    std::vector<float> none;
    // read on an unknown name fails like floats, with missingTensor.
    EXPECT_STREQ(exportErrorOf([&] { tensors.read("absent", none); }).what(), "Missing source tensor: absent");
}

}  // namespace
}  // namespace DarrowvaneCore
