// The exporter from checkpoint to runtime folder and back: a template generated from one
// checkpoint, a different checkpoint exported into it, and the output read back through the
// template mapping.
#include <gtest/gtest.h>

#include <bit>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/WeightEncoding.hpp"
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"
#include "Platform/Regex.hpp"
#include "TestExportFolders.hpp"

namespace Half = Platform::Half;

using namespace DarrowvaneCore;
using namespace DarrowvaneCoreTests;
namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

namespace {

// Adds nothing to ExportFixture; it only gives these tests their own fixture name.
class ExporterEndToEnd : public ExportFixture {};

// Maps a component to its "<name>.mlmodelc" folder under a runtime folder.
fs::path modelOf(const fs::path& runtime, Component component) {
    return runtime / (std::string(WhisperTemplateMapping::rawValue(component)) + ".mlmodelc");
}

}  // namespace

TEST_F(ExporterEndToEnd, ExportedValuesReadBackAsTheCheckpointsHalves) {
    // A snapshot of the template files, used later to show the export never wrote into the
    // template.
    const auto templateBefore = filesBelow(templateFolder());
    Darrowvaneer exporter = this->exporter("b");
    std::vector<std::string> log;
    exporter.log = [&log](const std::string& line) { log.push_back(line); };
    const std::vector<Darrowvaneer::TensorReport> reports = exporter.run();
    const fs::path output = outputs_ / "runtime";

    EXPECT_EQ(entriesOf(outputs_.path()), std::vector<std::string>{"runtime"});
    EXPECT_EQ(entriesOf(output), entriesOf(templateFolder()));
    EXPECT_EQ(filesBelow(templateFolder()), templateBefore);
    EXPECT_EQ(filesBelow(output / "MelSpectrogram.mlmodelc"), filesBelow(templateFolder() / "MelSpectrogram.mlmodelc"));
    EXPECT_EQ(readFile(output / "tokenizer.json"), readFile(templateFolder() / "tokenizer.json"));
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string expected = i == 0 ? "AudioEncoder" : "TextDecoder";
        // Each log line must read like "AudioEncoder: 12.3 s", with exactly one decimal digit, and
        // the encoder comes before the decoder.
        EXPECT_TRUE(Platform::Regex("^" + expected + ": \\d+\\.\\d s$").firstMatch(log[i])) << log[i];
    }

    const SafeTensors b(checkpoint("b"));
    std::size_t reportIndex = 0;
    for (const Component component : WhisperTemplateMapping::allComponents) {
        SCOPED_TRACE(std::string(WhisperTemplateMapping::rawValue(component)));
        const MILProgram exported(readFile(modelOf(output, component) / "model.mil"));
        const MILProgram original(readFile(modelOf(templateFolder(), component) / "model.mil"));
        const MILBlobReader exportedReader(modelOf(output, component) / "weights" / "weight.bin");
        const MILBlobReader originalReader(modelOf(templateFolder(), component) / "weights" / "weight.bin");
        ASSERT_EQ(exported.weights().size(), original.weights().size());
        // The sources are worked out from the exported program, using its own layer count, so
        // every constant name resolves to either the template or a checkpoint tensor.
        const auto sources = WhisperTemplateMapping::sources(exported, component,
                                                             WhisperTemplateMapping::layerCount(exported, component));
        for (std::size_t i = 0; i < exported.weights().size(); ++i) {
            const MILWeightOp& op = exported.weights()[i];
            SCOPED_TRACE(op.variable);
            const std::vector<float> decoded = WeightEncoding::dequantize(op, exportedReader);
            const WeightSource& source = sources.at(op.variable);
            // Constants taken from the template must decode to exactly what the template's
            // constant at the same index decodes to.
            if (source.isTemplate()) {
                EXPECT_EQ(decoded, WeightEncoding::dequantize(original.weights()[i], originalReader));
                continue;
            }
            // Reports are consumed in the order components and constants are walked, so the
            // exporter must emit them in that same order.
            ASSERT_LT(reportIndex, reports.size());
            const Darrowvaneer::TensorReport& report = reports[reportIndex++];
            EXPECT_EQ(report.variable, op.variable);
            EXPECT_EQ(report.component, WhisperTemplateMapping::rawValue(component));

            SafeTensors::Tensor tensor = b.floats(source.tensor->key);
            // The expected values start from checkpoint b's floats, transposed when the mapping
            // says so.
            std::vector<float> expected = source.tensor->transposed
                                              ? ConstantEncoding::transposed(tensor.values, tensor.shape, source.tensor->key)
                                              : tensor.values;
            // The value keepPart returns must equal the report's outliers field.
            EXPECT_EQ(ConstantEncoding::keepPart(expected, source.tensor->part), report.outliers);
            // Each expected value is rounded through half precision, because the exported constant
            // stores halves.
            for (float& value : expected) {
                value = Half::toFloat(Half::fromFloat(value));
            }
            if (op.kind == MILWeightOp::Kind::palettized) {
                // Palettized constants lose precision. The reported error must be the relative
                // difference actually measured, and it must be nonzero but below 0.2.
                EXPECT_EQ(relativeDifference(decoded, expected), report.quantizationError);
                EXPECT_GT(report.quantizationError, 0);
                EXPECT_LT(report.quantizationError, 0.2);
            } else {
                EXPECT_EQ(decoded, expected);
                EXPECT_EQ(report.quantizationError, 0);
            }
            // The noise is small against the weights, so the template stays close.
            EXPECT_GT(report.templateDifference, 0);
            EXPECT_LT(report.templateDifference, 0.2);
        }
    }
    // Every report must match a checkpoint-sourced constant; an extra report leaves this count
    // short.
    EXPECT_EQ(reportIndex, reports.size());
}

TEST_F(ExporterEndToEnd, ExportingTheTemplatesOwnCheckpointChangesNoWeight) {
    // Checkpoint a is the one the template was built from.
    const std::vector<Darrowvaneer::TensorReport> reports = exporter("a").run();
    ASSERT_FALSE(reports.empty());
    for (const Darrowvaneer::TensorReport& report : reports) {
        SCOPED_TRACE(report.variable);
        // The template holds what the encoding represents, so it differs only by quantization.
        EXPECT_EQ(report.templateDifference, report.quantizationError);
        // Only lookup-table constants quantize, so every other kind must match the template
        // exactly.
        if (report.kind != "constexpr_lut_to_dense") {
            EXPECT_EQ(report.templateDifference, 0);
        }
    }
    for (const Component component : WhisperTemplateMapping::allComponents) {
        // Constants are written in the order of their old offsets, so the weight file comes out
        // byte for byte the same, and so does the program text.
        EXPECT_EQ(readFile(modelOf(outputs_ / "runtime", component) / "weights" / "weight.bin"),
                  readFile(modelOf(templateFolder(), component) / "weights" / "weight.bin"));
        // Identical bytes in both files show the offsets in the program text were rewritten to the
        // same values.
        EXPECT_EQ(readFile(modelOf(outputs_ / "runtime", component) / "model.mil"),
                  readFile(modelOf(templateFolder(), component) / "model.mil"));
    }
}
