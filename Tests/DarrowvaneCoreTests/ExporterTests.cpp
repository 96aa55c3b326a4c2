// The exporter's report form, its checks of templates and checkpoints, and what it leaves on disk
// when it fails or is stopped.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "TestExportFolders.hpp"

using namespace DarrowvaneCore;
using namespace DarrowvaneCoreTests;
namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

namespace {

// Runs exports from ExportFixture's template and checkpoints, with outputs_ as the folder the
// runtime is written into.
class ExportRunEndToEnd : public ExportFixture {
protected:
    // The error's message; fails the test when the run succeeds or throws something else.
    template <typename Error = ExportError>
    std::string failure(const Darrowvaneer& exporter) {
        try {
            // Only Error is caught. Any other exception leaves the helper and fails the test
            // through gtest.
            exporter.run();
        } catch (const Error& error) {
            return error.what();
        }
        ADD_FAILURE() << "the export did not fail as expected";
        return {};
    }

    // A copy of the template to damage, beside the outputs.
    fs::path templateCopy() {
        const fs::path copy = outputs_ / "template-copy";
        // The copy goes under outputs_, so it appears in expectOnlyEntries and must be removed
        // between cases.
        fs::copy(templateFolder(), copy, fs::copy_options::recursive);
        return copy;
    }

    // Lists what is directly in outputs_. Any leftover staging or runtime folder after a failed
    // run makes the names differ.
    void expectOnlyEntries(const std::vector<std::string>& names) { EXPECT_EQ(entriesOf(outputs_.path()), names); }
};

std::string programPath(const fs::path& runtime, Component component) {
    return (runtime / (std::string(WhisperTemplateMapping::rawValue(component)) + ".mlmodelc") / "model.mil").string();
}

// Linear search by variable name. It throws when the constant is absent, so a damage step aimed at
// a wrong name fails loudly.
const MILWeightOp& weightNamed(const MILProgram& program, std::string_view name) {
    for (const MILWeightOp& op : program.weights()) {
        if (op.variable == name) {
            return op;
        }
    }
    throw std::runtime_error("no constant " + std::string(name));
}

// Every field is set, including outliers, so the JSON form carries all eight keys.
Darrowvaneer::TensorReport sampleReport() {
    Darrowvaneer::TensorReport report;
    report.component = "TextDecoder";
    report.variable = "layers_0_fc1_inlier_module_weight_to_fp16_palettized";
    report.source = "model.decoder.layers.0.fc1.weight (inlier)";
    report.kind = "constexpr_lut_to_dense";
    report.elements = 81920;
    report.templateDifference = 0.25;
    report.quantizationError = 0.0625;
    report.outliers = 12;
    return report;
}

// Reads through from_json itself rather than json::get: clang decides whether the nested report
// type can be default-built while Darrowvaneer, whose members name it, is still incomplete.
Darrowvaneer::TensorReport reportOf(const nlohmann::json& json) {
    Darrowvaneer::TensorReport report;
    from_json(json, report);
    return report;
}

}  // namespace

// The dumped keys come out in alphabetical order, as nlohmann::json's default object type sorts
// them.
TEST(ExporterReport, JsonFormAndReadBack) {
    Darrowvaneer::TensorReport withOutliers = sampleReport();
    EXPECT_EQ(nlohmann::json(withOutliers).dump(),
              "{\"component\":\"TextDecoder\",\"elements\":81920,\"kind\":\"constexpr_lut_to_dense\",\"outliers\":12,"
              "\"quantizationError\":0.0625,\"source\":\"model.decoder.layers.0.fc1.weight (inlier)\","
              "\"templateDifference\":0.25,\"variable\":\"layers_0_fc1_inlier_module_weight_to_fp16_palettized\"}");

    Darrowvaneer::TensorReport plain = sampleReport();
    // When outliers is empty, the key is left out entirely. The non-ASCII source checks that text
    // survives the round trip unchanged.
    plain.outliers.reset();
    plain.source = "model.encoder.embed_positions.weight \u1D40";
    const nlohmann::json plainJson = plain;
    EXPECT_FALSE(plainJson.contains("outliers"));
    EXPECT_EQ(reportOf(plainJson), plain);

    // Non-finite differences stay valid JSON and read back as the same values.
    Darrowvaneer::TensorReport nonFinite = sampleReport();
    nonFinite.templateDifference = std::numeric_limits<double>::infinity();
    nonFinite.quantizationError = std::numeric_limits<double>::quiet_NaN();
    const std::string text = nlohmann::json(std::vector{nonFinite, plain}).dump();
    // Infinity and NaN are written as the strings "inf" and "nan", so the output stays valid JSON.
    EXPECT_NE(text.find("\"quantizationError\":\"nan\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"templateDifference\":\"inf\""), std::string::npos) << text;
    std::vector<Darrowvaneer::TensorReport> back;
    for (const nlohmann::json& element : Platform::Json::parse(text)) {
        back.push_back(reportOf(element));
    }
    ASSERT_EQ(back.size(), 2u);
    // NaN never compares equal to itself, so it is checked with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(back[0].quantizationError));
    EXPECT_EQ(back[0].templateDifference, std::numeric_limits<double>::infinity());
    EXPECT_EQ(back[1], plain);

    nlohmann::json nullOutliers = withOutliers;
    nullOutliers["outliers"] = nullptr;
    nullOutliers["extra"] = 1;
    // A null outliers value reads as absent, and an unknown key is ignored.
    EXPECT_FALSE(reportOf(nullOutliers).outliers.has_value());
    nlohmann::json missing = withOutliers;
    missing.erase("quantizationError");
    // A missing required key or text in a number field throws JsonError rather than defaulting.
    EXPECT_THROW(reportOf(missing), Platform::JsonError);
    nlohmann::json wrongText = withOutliers;
    wrongText["templateDifference"] = "large";
    EXPECT_THROW(reportOf(wrongText), Platform::JsonError);
}

TEST(ExporterLayerCount, CountsFromConstantNames) {
    // Every constant points at offset 64 of a weight file that is never opened, because only the
    // names matter to layerCount.
    const auto constant = [](const std::string& name) {
        return "    tensor<fp16, [4]> " + name + " = const()[name = tensor<string, []>(\"" + name +
               "\"), val = tensor<fp16, [4]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), "
               "offset = tensor<uint64, []>(64)))];\n";
    };
    const auto program = [&](const std::vector<std::string>& names) {
        std::string text = "program(1.0)\n{\n";
        for (const std::string& name : names) {
            text += constant(name);
        }
        return MILProgram(text + "}\n");
    };
    std::vector<std::string> thirtyTwo;
    for (int layer = 0; layer < 32; ++layer) {
        thirtyTwo.push_back("layers_" + std::to_string(layer) + "_fc1_bias");
    }
    struct Case {
        const char* name;
        std::vector<std::string> constants;
        std::int64_t count;
    };
    const Case cases[] = {
        {"layers 0 to 31", thirtyTwo, 32},
        {"no layer constants", {"embed_tokens_weight_to_fp16"}, 0},
        {"unreadable piece", {"layers_x_fc1_bias", "layers__2_fc1_bias", "layers_0_b"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Layer numbers come from the "layers_<n>_" part of each constant name; the three cases
        // cover a full run of 0 to 31, no such names, and unreadable pieces.
        EXPECT_EQ(WhisperTemplateMapping::layerCount(program(c.constants), Component::textDecoder), c.count);
    }

    struct Failure {
        const char* name;
        std::vector<std::string> constants;
        std::string message;
    };
    // 9223372036854775807 is the largest std::int64_t. The message compares the layer it names
    // with the program's single constant.
    const Failure failures[] = {
        {"no number piece", {"layers___"}, "Template: TextDecoder: layers___ names no layer number"},
        {"beyond the constants", {"layers_9223372036854775807_a"},
         "Template: TextDecoder names layer 9223372036854775807 but has only 1 weight constants"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // An ExportError with a different message fails the comparison; a missing throw fails
        // through ADD_FAILURE.
        try {
            WhisperTemplateMapping::layerCount(program(f.constants), Component::textDecoder);
            ADD_FAILURE() << "no error";
        } catch (const ExportError& error) {
            EXPECT_EQ(error.what(), f.message);
        }
    }
}

TEST_F(ExportRunEndToEnd, ExistingOutputFailsAtOnce) {
    fs::create_directory(outputs_ / "runtime");
    // An existing directory at the output name stops the run before anything is written.
    EXPECT_EQ(failure(exporter()), "Invalid file: " + (outputs_ / "runtime").string() + " already exists");
    fs::remove(outputs_ / "runtime");
    // The link target does not exist, yet the link itself still counts as an existing output.
    fs::create_symlink(outputs_ / "elsewhere", outputs_ / "runtime");
    EXPECT_EQ(failure(exporter()), "Invalid file: " + (outputs_ / "runtime").string() + " already exists");
    // Only the link remains: the failed runs created no runtime or staging folder.
    expectOnlyEntries({"runtime"});
}

TEST_F(ExportRunEndToEnd, CheckpointThatDoesNotFitTheTemplate) {
    // Renaming one tensor key leaves the template's source tensor unfound.
    EXPECT_EQ(failure(exporterOf(renaming("missing", "model.decoder.layers.0.fc2.bias", "model.decoder.layers.0.fc2.bia_"))),
              "Missing source tensor: model.decoder.layers.0.fc2.bias");
    // Both halves of the tensor fail; whichever job fails first is reported.
    const std::string message =
        failure(exporterOf(overriding("misshaped", "model.decoder.layers.0.fc1.weight", {65, 1280}, [](auto&) {})));
    // A [65, 1280] tensor cannot fill a [64, 1280, 1, 1] constant. Its two halves become two
    // constants, so only the shared prefix and one of two endings can be expected.
    EXPECT_TRUE(message.starts_with("Shape mismatch: model.decoder.layers.0.fc1.weight [65, 1280] for layers_0_fc1_"))
        << message;
    EXPECT_TRUE(message.ends_with("_module_weight_to_fp16_palettized [64, 1280, 1, 1]") ||
                message.ends_with("_module_weight_to_fp16_sparsified [64, 1280, 1, 1]"))
        << message;
    // Only the two derived checkpoint folders remain; neither failure left an output behind.
    expectOnlyEntries({"misshaped", "missing"});
}

TEST_F(ExportRunEndToEnd, TemplateDifferenceThreshold) {
    Darrowvaneer loose = exporter();
    // A threshold this large lets every tensor pass, so the run reports the real differences.
    loose.mappingThreshold = 1e9;
    const std::vector<Darrowvaneer::TensorReport> reports = loose.run();
    fs::remove_all(outputs_ / "runtime");
    const auto largest = std::max_element(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
        return a.templateDifference < b.templateDifference;
    });
    ASSERT_NE(largest, reports.end());

    Darrowvaneer exact = exporter();
    // A threshold equal to the largest difference still passes, so only a difference above the
    // threshold fails.
    exact.mappingThreshold = largest->templateDifference;
    EXPECT_NO_THROW(exact.run());
    fs::remove_all(outputs_ / "runtime");

    Darrowvaneer tight = exporter();
    // The next double below the largest difference is the first threshold that must fail.
    tight.mappingThreshold = std::nextafter(largest->templateDifference, 0.0);
    char shortest[64];
    // to_chars without a precision writes the shortest text that reads back to the same double,
    // which is the form the message must use.
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, largest->templateDifference).ptr;
    EXPECT_EQ(failure(tight), "Template: " + largest->component + "." + largest->variable + " \u2190 " +
                                  largest->source + " differs from the template by " + std::string(shortest, end));
    // Both runs that succeeded were removed and the failed run left nothing, so outputs_ is empty.
    expectOnlyEntries({});
}

TEST_F(ExportRunEndToEnd, NonFiniteValuesNeverPass) {
    // A layer-norm weight beyond the half range becomes an infinity: its template difference is
    // not a number, which must fail even with an unbounded threshold.
    Darrowvaneer overflow = exporterOf(overriding("overflow", "model.decoder.layers.0.final_layer_norm.weight", {1280},
                                                  [](std::vector<float>& values) { values[3] = 1e6f; }));
    // NaN compares false against any threshold, even infinity, so the check must reject it
    // explicitly rather than by comparison.
    overflow.mappingThreshold = std::numeric_limits<double>::infinity();
    EXPECT_EQ(failure(overflow), "Template: TextDecoder.layers_0_final_layer_norm_gamma_0_to_fp16 \u2190 "
                                 "model.decoder.layers.0.final_layer_norm.weight differs from the template by nan");

    // In a palettized half the infinity cannot be stored at all.
    Darrowvaneer palettized =
        exporterOf(overriding("palettized", "model.decoder.layers.0.fc2.weight", {1280, 64}, [](std::vector<float>& values) {
            values[0] = std::numeric_limits<float>::infinity();
        }));
    EXPECT_EQ(failure(palettized),
              "Invalid file: model.decoder.layers.0.fc2.weight holds a value that is infinite or not a number in half "
              "precision (inf), which layers_0_fc2_inlier_module_weight_to_fp16_palettized cannot store as a lookup "
              "table; check the checkpoint");
    // Only the two checkpoint folders remain; neither failed run left output.
    expectOnlyEntries({"overflow", "palettized"});
}

TEST_F(ExportRunEndToEnd, DamagedTemplates) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        // An empty prefix only requires that some std::exception is thrown.
        std::string message;  // a prefix of the error's text
    };
    const Case cases[] = {
        {"shared blob",
         [](const fs::path& copy) {
             const std::string path = programPath(copy, Component::textDecoder);
             MILProgram program(readFile(path));
             const MILWeightOp& first = weightNamed(program, "layers_0_self_attn_layer_norm_gamma_0_to_fp16");
             const MILWeightOp& second = weightNamed(program, "layers_0_encoder_attn_layer_norm_gamma_0_to_fp16");
             // Points the second constant's val at the first constant's blob offset, making two
             // constants read one blob.
             program.rewrite(second, "val", first.blobs.at("val").offset);
             writeFile(path, program.text());
         },
         "Template: layers_0_encoder_attn_layer_norm_gamma_0_to_fp16 shares a blob with another constant"},
        {"missing layer norm",
         [](const fs::path& copy) {
             const std::string path = programPath(copy, Component::textDecoder);
             std::string text = readFile(path);
             const std::size_t at = text.find("layers_0_final_layer_norm_gamma_0_to_fp16 = const");
             const std::size_t begin = text.rfind('\n', at);
             // Erases from the newline before the constant's line up to the next newline, removing
             // exactly that one line.
             text.erase(begin, text.find('\n', at) - begin);
             writeFile(path, text);
         },
         "Template: TextDecoder has 3 layer norms, expected 4"},
        {"palettized table of 3 entries",
         [](const fs::path& copy) {
             const std::string path = programPath(copy, Component::audioEncoder);
             std::string text = readFile(path);
             const std::size_t name = text.find("conv2_inlier_module_weight_to_fp16_palettized = ");
             const std::size_t lut = text.find("lut = tensor<fp16, [16]>", name);
             // Only the declared table size changes. The blob bytes stay the same, so the program
             // and weight file now disagree.
             text.replace(lut, std::string_view("lut = tensor<fp16, [16]>").size(), "lut = tensor<fp16, [3]>");
             writeFile(path, text);
         },
         "Template: conv2_inlier_module_weight_to_fp16_palettized has a lookup table of 3 entries"},
        {"truncated weight file",
         [](const fs::path& copy) {
             // 200 bytes cuts the weight file short, so blobs at larger offsets cannot be read.
             fs::resize_file(copy / "AudioEncoder.mlmodelc" / "weights" / "weight.bin", 200);
         },
         "Invalid file: "},
        {"not a program",
         [](const fs::path& copy) { writeFile(programPath(copy, Component::textDecoder), "\xff\xfe"); },
         "Template: "},
        {"no program text",
         [](const fs::path& copy) { fs::remove(programPath(copy, Component::textDecoder)); },
         "Could not "},
        {"no model folder", [](const fs::path& copy) { fs::remove_all(copy / "TextDecoder.mlmodelc"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so one case's damage never leaks into the next.
        const fs::path copy = templateCopy();
        c.damage(copy);
        Darrowvaneer damaged = exporter();
        damaged.template_ = copy;
        std::string message;
        try {
            damaged.run();
            ADD_FAILURE() << "the export did not fail";
        } catch (const std::exception& error) {
            message = error.what();
        }
        // rfind with position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // Only the copy remains, so the failure left neither a runtime nor a staging folder; the
        // copy is then removed for the next case.
        expectOnlyEntries({"template-copy"});
        fs::remove_all(copy);
    }
}

TEST_F(ExportRunEndToEnd, LinkedModelFolderBecomesARealCopy) {
    const fs::path elsewhere = outputs_ / "elsewhere";
    const fs::path linked = outputs_ / "linked-template";
    fs::copy(templateFolder(), linked, fs::copy_options::recursive);
    fs::rename(linked / "TextDecoder.mlmodelc", elsewhere);
    // Both the template folder and the decoder's model folder inside it are reached through
    // directory links.
    fs::create_directory_symlink(elsewhere, linked / "TextDecoder.mlmodelc");
    fs::create_directory_symlink(linked, outputs_ / "template-link");
    const auto before = filesBelow(elsewhere);

    Darrowvaneer exporterOfLink = exporter();
    exporterOfLink.template_ = outputs_ / "template-link";
    exporterOfLink.run();

    const fs::path model = outputs_ / "runtime" / "TextDecoder.mlmodelc";
    EXPECT_FALSE(fs::is_symlink(model));
    EXPECT_TRUE(fs::is_directory(model));
    EXPECT_FALSE(fs::is_symlink(model / "weights" / "weight.bin"));
    EXPECT_FALSE(fs::is_symlink(model / "model.mil"));
    // The exported decoder carries new weights, and the folder the link pointed to is left
    // untouched.
    EXPECT_NE(readFile(model / "weights" / "weight.bin"), before.at("weights/weight.bin"));
    EXPECT_EQ(filesBelow(elsewhere), before);
    // The link targets are unchanged and the runtime sits beside them as real files.
    expectOnlyEntries({"elsewhere", "linked-template", "runtime", "template-link"});
}

TEST_F(ExportRunEndToEnd, StopLeavesNothingUnderTheFinalName) {
    // A stop asked for after the first model is honoured before the second one starts.
    std::stop_source stop;
    Darrowvaneer stopped = exporter();
    std::vector<std::string> log;
    // The first model's log line requests the stop, so the check before the second model sees it.
    stopped.log = [&](const std::string& line) {
        log.push_back(line);
        stop.request_stop();
    };
    EXPECT_THROW(stopped.run(stop.get_token()), Platform::CancellationError);
    EXPECT_EQ(log.size(), 1u);
    // The partial output is removed when the run is stopped.
    expectOnlyEntries({});

    // Stopped before anything was copied.
    EXPECT_THROW(exporter().run(stop.get_token()), Platform::CancellationError);
    expectOnlyEntries({});
}

TEST_F(ExportRunEndToEnd, StaleStagingFoldersAreRemoved) {
    fs::create_directories(outputs_ / ".runtime.partial-0AF2E7C4-1111-4222-8333-444455556666" / "AudioEncoder.mlmodelc");
    fs::create_directories(outputs_ / ".other.partial-1");
    exporter().run();
    // Only the staging folder named after "runtime" is removed; the one for another output name is
    // kept.
    expectOnlyEntries({".other.partial-1", "runtime"});
}
