/*
 * Checks the generator that turns a Whisper-shaped safetensors checkpoint into a runtime folder of
 * compiled models. One end-to-end test generates from a synthetic checkpoint and, for every weight
 * op in each component's MIL program, dequantizes the blob and compares it bit for bit with
 * ConstantEncoding's encoding of the mapped source tensor. The remaining tests feed bad options,
 * missing or damaged inputs, or a value that cannot be encoded. Each asserts the exact error and
 * that the parent folder still holds only the checkpoint.
 */
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"
#include "TestFiles.hpp"
#include "TestWhisperCheckpoint.hpp"

using namespace DarrowvaneCore;
using namespace DarrowvaneCoreTests;
namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

namespace {

// The names are sorted because directory_iterator order is unspecified, which lets the tests
// compare against a fixed list.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Error>
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "the expected error was not thrown";
    return {};
}

// The output folder must not exist beforehand; RejectsBadRequestsBeforeWriting shows that an
// existing one is refused.
TemplateRuntimeGenerator::Options options(const TemporaryFolder& folder, int nbits = 4) {
    TemplateRuntimeGenerator::Options result;
    result.checkpoint = folder / "checkpoint";
    result.output = folder / "runtime";
    result.nbits = nbits;
    return result;
}

}  // namespace

TEST(TemplateRuntimeEndToEnd, EveryConstantDecodesToTheEncodingOfItsSource) {
    TemporaryFolder folder;
    WhisperCheckpointShape shape;
    shape.decoderLayers = 2;
    writeWhisperCheckpoint(folder / "checkpoint", shape);
    std::vector<std::string> log;
    TemplateRuntimeGenerator::Options generation = options(folder, 4);
    generation.log = [&log](const std::string& line) { log.push_back(line); };
    TemplateRuntimeGenerator::generate(generation);

    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"checkpoint", "runtime"}));
    EXPECT_EQ(folderEntries(folder / "runtime"),
              (std::vector<std::string>{"AudioEncoder.mlmodelc", "MelSpectrogram.mlmodelc", "TextDecoder.mlmodelc",
                                        "config.json", "tokenizer.json"}));
    EXPECT_EQ(readFile(folder / "runtime" / "tokenizer.json"), readFile(folder / "checkpoint" / "tokenizer.json"));
    // One log line per weighted component, encoder first. rfind(prefix, 0) == 0 is a starts-with
    // test.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("AudioEncoder: ", 0), 0u);
    EXPECT_EQ(log[1].rfind("TextDecoder: ", 0), 0u);

    const MILProgram mel(readFile(folder / "runtime" / "MelSpectrogram.mlmodelc" / "model.mil"));
    // The mel program has no weight ops but must still produce a readable weight.bin.
    EXPECT_TRUE(mel.weights().empty());
    EXPECT_NO_THROW(MILBlobReader(folder / "runtime" / "MelSpectrogram.mlmodelc" / "weights" / "weight.bin"));

    const SafeTensors checkpoint(folder / "checkpoint" / "model.safetensors");
    for (const Component component : WhisperTemplateMapping::allComponents) {
        SCOPED_TRACE(std::string(WhisperTemplateMapping::rawValue(component)));
        const fs::path model = folder / "runtime" / (std::string(WhisperTemplateMapping::rawValue(component)) + ".mlmodelc");
        const MILProgram program(readFile(model / "model.mil"));
        const MILBlobReader reader(model / "weights" / "weight.bin");
        const std::int64_t layers = component == Component::audioEncoder ? shape.encoderLayers : shape.decoderLayers;
        // sources maps each weight variable to its checkpoint origin, and at() throws for any
        // variable without one. Every weight the program declares must therefore be mapped.
        const auto sources = WhisperTemplateMapping::sources(program, component, layers);

        std::map<MILWeightOp::Kind, int> kinds;
        int transposed = 0;
        int templates = 0;
        for (const MILWeightOp& op : program.weights()) {
            SCOPED_TRACE(op.variable);
            ++kinds[op.kind];
            const WeightSource& source = sources.at(op.variable);
            const std::vector<float> decoded = WeightEncoding::dequantize(op, reader);
            ASSERT_EQ(static_cast<std::int64_t>(decoded.size()), op.elementCount());
            if (source.isTemplate()) {
                ++templates;
                // Template sources are written as all zeros instead of being taken from the
                // checkpoint.
                EXPECT_EQ(decoded, std::vector<float>(decoded.size(), 0.0f));
                continue;
            }
            SafeTensors::Tensor tensor = checkpoint.floats(source.tensor->key);
            std::vector<float> values = tensor.values;
            if (source.tensor->transposed) {
                ++transposed;
                // Transposition comes before keepPart, matching the order in which the generator
                // prepares values, so the expected encoding sees the same layout.
                values = ConstantEncoding::transposed(tensor.values, tensor.shape, source.tensor->key);
            }
            const auto outliers = ConstantEncoding::keepPart(values, source.tensor->part);
            if (source.tensor->part != WeightSource::Part::full) {
                // A partial split must keep at least one value, otherwise the split would be
                // untested.
                EXPECT_GT(*outliers, 0);
            }
            int nbits = 0;
            if (op.kind == MILWeightOp::Kind::palettized) {
                // The lookup table's first dimension is 2^nbits, so counting trailing zeros
                // recovers nbits; for example, 16 entries give 4, matching options(folder, 4).
                nbits = std::countr_zero(static_cast<std::uint64_t>(op.blobs.at("lut").shape.at(0)));
                EXPECT_EQ(nbits, 4);
            }
            const ConstantEncoding::Encoded encoded = ConstantEncoding::encode(values, op.kind, nbits);
            // Decoded blob values must equal exactly what the encoder says it represents. Only
            // palettized weights may then differ from the source, with relative error under 0.1;
            // the others are lossless.
            ASSERT_EQ(decoded, encoded.represented);
            const double error = relativeDifference(encoded.represented, encoded.values);
            if (op.kind == MILWeightOp::Kind::palettized) {
                EXPECT_LT(error, 0.1);
            } else {
                EXPECT_EQ(error, 0);
            }
        }
        EXPECT_GT(kinds[MILWeightOp::Kind::palettized], 0);
        EXPECT_GT(kinds[MILWeightOp::Kind::sparse], 0);
        EXPECT_GT(kinds[MILWeightOp::Kind::dense], 0);
        EXPECT_EQ(transposed, component == Component::audioEncoder ? 1 : 0);
        // The outlier convolutions' biases in the encoder and the output bias in the decoder.
        EXPECT_EQ(templates, component == Component::audioEncoder ? 2 : 1);
    }
}

TEST(TemplateRuntimeGenerator, RejectsBadRequestsBeforeWriting) {
    TemporaryFolder folder;
    WhisperCheckpointShape small;
    small.width = 64;
    small.encoderLayers = 0;
    small.decoderLayers = 0;
    small.sourcePositions = 4;
    writeWhisperCheckpoint(folder / "checkpoint", small);

    // Both nbits 0 and nbits 9 are refused with invalid_argument.
    EXPECT_THROW(TemplateRuntimeGenerator::generate(options(folder, 0)), std::invalid_argument);
    EXPECT_THROW(TemplateRuntimeGenerator::generate(options(folder, 9)), std::invalid_argument);

    // The encoder must be 1280 wide.
    EXPECT_EQ(messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); }),
              "Shape mismatch: model.encoder.conv1.weight [64, 128, 3], the template needs [1280, 128, 3]");
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"checkpoint"}));

    fs::create_directory(folder / "runtime");
    EXPECT_EQ(messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); }),
              "Invalid file: " + (folder / "runtime").string() + " already exists");
    fs::remove(folder / "runtime");

    fs::remove(folder / "checkpoint" / "tokenizer.json");
    EXPECT_EQ(messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); }),
              "Invalid file: " + (folder / "checkpoint" / "tokenizer.json").string() + " does not exist");
}

TEST(TemplateRuntimeGenerator, MissingTensorAndMalformedConfiguration) {
    TemporaryFolder folder;
    WhisperCheckpointShape shape;
    shape.encoderLayers = 0;
    shape.decoderLayers = 0;
    shape.dtype = "F32";
    TensorShapes shapes = whisperTensorShapes(shape);
    // conv2.bias is removed from the shape list, so the written checkpoint lacks that tensor and
    // generation reports it by name.
    std::erase_if(shapes, [](const auto& tensor) { return tensor.first == "model.encoder.conv2.bias"; });
    writeWhisperCheckpoint(folder / "checkpoint", shape, shapes);
    EXPECT_EQ(messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); }),
              "Missing source tensor: model.encoder.conv2.bias");

    // A config.json that lacks the needed fields is reported as an invalid file whose message
    // starts with the config path and a colon.
    writeFile(folder / "checkpoint" / "config.json", R"({"encoder_layers": 0})");
    const std::string message = messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); });
    EXPECT_EQ(message.rfind("Invalid file: " + (folder / "checkpoint" / "config.json").string() + ": ", 0), 0u)
        << message;
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"checkpoint"}));
}

// A header may claim a shape whose element count no 64-bit number holds; the template takes its
// constants' shapes from the header before any data is read.
TEST(TemplateRuntimeGenerator, ShapeBeyondAnyElementCountIsAnInvalidFile) {
    TemporaryFolder folder;
    WhisperCheckpointShape shape;
    shape.encoderLayers = 0;
    shape.decoderLayers = 0;
    writeWhisperCheckpoint(folder / "checkpoint", shape);
    const auto file = folder / "checkpoint" / "model.safetensors";
    const std::string bytes = readFile(file);
    std::size_t headerLength = 0;
    // The header length is the first 8 bytes as a little-endian integer, so byte 7 is folded in
    // first as the most significant.
    for (int i = 7; i >= 0; --i) {
        headerLength = (headerLength << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    nlohmann::json header = nlohmann::json::parse(bytes.substr(8, headerLength));
    // 2^62 rows times any width of 4 or more passes 64 bits. Only the header changes, and the data
    // bytes are copied back unchanged after the new header.
    header["model.decoder.embed_tokens.weight"]["shape"] = {std::int64_t{1} << 62, shape.width};
    writeFile(file, safetensorsFile(header.dump(), bytes.substr(8 + headerLength)));

    EXPECT_EQ(messageOf<ExportError>([&] { TemplateRuntimeGenerator::generate(options(folder)); }),
              "Invalid file: model.decoder.embed_tokens.weight");
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"checkpoint"}));
}

TEST(TemplateRuntimeGenerator, FailureWhileEncodingLeavesNothingBehind) {
    TemporaryFolder folder;
    WhisperCheckpointShape shape;
    shape.encoderLayers = 0;
    shape.decoderLayers = 0;
    // The callback alters source values before they are written. An infinity in conv1.weight
    // passes reading but makes encoding throw invalid_argument prefixed with the tensor name, and
    // the partial output must be removed.
    writeWhisperCheckpoint(folder / "checkpoint", shape, whisperTensorShapes(shape),
                           [](const std::string& name, std::vector<float>& values) {
                               if (name == "model.encoder.conv1.weight") {
                                   values[5] = std::numeric_limits<float>::infinity();
                               }
                           });
    const std::string message =
        messageOf<std::invalid_argument>([&] { TemplateRuntimeGenerator::generate(options(folder)); });
    EXPECT_EQ(message.rfind("model.encoder.conv1.weight: ", 0), 0u) << message;
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"checkpoint"}));
}
