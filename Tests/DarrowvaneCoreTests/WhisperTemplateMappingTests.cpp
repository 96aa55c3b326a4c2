/*
 * Tests how WhisperTemplateMapping::sources assigns each weight constant of a template program a
 * source: a checkpoint tensor with its part (full, inlier or outlier) and orientation, or the
 * template's own values. The helpers below build program text line by line in the form the
 * converter writes, so each test lists only the constants and convolutions it needs. Each call
 * names the component and its layer count. Mapping failures surface as ExportError values of the
 * template case, whose messages templateMessage returns for comparison.
 */
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DarrowvaneCore/ExportError.hpp"

using namespace DarrowvaneCore;
using Component = WhisperTemplateMapping::Component;
using Part = WeightSource::Part;

namespace {

// Builds a tensor argument that points at the given offset inside weights/weight.bin.
std::string blob(const std::string& argument, const std::string& dtype, const std::string& dims, int offset) {
    return argument + " = tensor<" + dtype + ", [" + dims +
           "]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(" +
           std::to_string(offset) + ")))";
}

std::string nameArgument(const std::string& name) { return "name = tensor<string, []>(\"" + name + "\")"; }

// Weight constant lines as the converter writes them; the blob offsets do not matter here.
std::string dense(const std::string& name, const std::string& shape = "4") {
    // A plain constant holding one fp16 value blob of the given shape.
    return "    tensor<fp16, [" + shape + "]> " + name + " = const()[" + nameArgument(name) + ", " +
           blob("val", "fp16", shape, 64) + "];";
}

// A palettized constant: uint8 indices into an fp16 lookup table, with its dense shape given as a
// uint32 list.
std::string palettized(const std::string& name, const std::string& shape = "4, 4, 1, 1") {
    return "    tensor<fp16, [" + shape + "]> " + name + " = constexpr_lut_to_dense()[" +
           blob("indices", "uint8", "8", 64) + ", " + blob("lut", "fp16", "16", 128) + ", " + nameArgument(name) +
           ", shape = tensor<uint32, [4]>([" + shape + "])];";
}

// A sparse constant: a uint8 mask and the fp16 non-zero values, with its dense shape.
std::string sparse(const std::string& name, const std::string& shape = "4, 4, 1, 1") {
    return "    tensor<fp16, [" + shape + "]> " + name + " = constexpr_sparse_to_dense()[" +
           blob("mask", "uint8", "2", 192) + ", " + nameArgument(name) + ", " + blob("nonzero_data", "fp16", "3", 256) +
           ", shape = tensor<uint32, [4]>([" + shape + "])];";
}

// A convolution whose weight and bias arguments name constants; an empty bias leaves the argument
// out entirely.
std::string convolution(const std::string& output, const std::string& weight, const std::string& bias) {
    const std::string biasArgument = bias.empty() ? "" : "bias = " + bias + ", ";
    return "    tensor<fp16, [1, 1280, 1, 3000]> " + output + " = conv(" + biasArgument +
           "dilations = var_d, groups = var_g, pad = var_p, pad_type = var_t, strides = var_s, weight = " + weight +
           ", x = input)[" + nameArgument(output) + "];";
}

// Wraps the lines in a program(1.0) block and parses them.
MILProgram program(const std::vector<std::string>& lines) {
    std::string text = "program(1.0)\n{\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return MILProgram(text + "}\n");
}

WeightSource tensor(const std::string& key, Part part, bool transposed = false) {
    return WeightSource::fromTensor(key, part, transposed);
}

// Returns the message of an ExportError of the template case. If the call does not throw, it
// records a test failure and returns an empty string; exceptions of other types pass through.
std::string templateMessage(const auto& call) {
    try {
        call();
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::template_);
        return error.what();
    }
    ADD_FAILURE() << "no ExportError";
    return {};
}

}  // namespace

// Name rules shown by the cases: o_proj maps to out_proj, both inlier and outlier biases take the
// full bias, a palettized ending or no ending maps alike, a leading zero in a layer index is kept
// as written, and running mean, variance and the output linear bias keep the template values.
TEST(WhisperTemplateMapping, LayerConstantsByName) {
    struct Case {
        std::string name;
        Component component;
        std::string constant;
        WeightSource source;
    };
    const Case cases[] = {
        {"o_proj becomes out_proj", Component::textDecoder, "layers_0_self_attn_o_proj_outlier_module_weight_to_fp16_sparsified",
         tensor("model.decoder.layers.0.self_attn.out_proj.weight", Part::outlier)},
        {"an inlier bias takes the full bias", Component::textDecoder, "layers_3_encoder_attn_v_proj_inlier_module_bias_to_fp16",
         tensor("model.decoder.layers.3.encoder_attn.v_proj.bias", Part::full)},
        {"so does its outlier twin", Component::textDecoder, "layers_3_encoder_attn_v_proj_outlier_module_bias_to_fp16",
         tensor("model.decoder.layers.3.encoder_attn.v_proj.bias", Part::full)},
        {"palettized ending", Component::audioEncoder, "layers_12_fc1_inlier_module_weight_to_fp16_palettized",
         tensor("model.encoder.layers.12.fc1.weight", Part::inlier)},
        {"no ending", Component::audioEncoder, "layers_12_fc1_inlier_module_weight_to_fp16",
         tensor("model.encoder.layers.12.fc1.weight", Part::inlier)},
        {"a leading zero stays", Component::audioEncoder, "layers_03_fc2_outlier_module_weight_to_fp16_sparsified",
         tensor("model.encoder.layers.03.fc2.weight", Part::outlier)},
        {"q_proj keeps its name", Component::audioEncoder, "layers_1_self_attn_q_proj_inlier_module_weight_to_fp16",
         tensor("model.encoder.layers.1.self_attn.q_proj.weight", Part::inlier)},
        {"running mean keeps the template", Component::audioEncoder, "layers_1_norm_mean_0_to_fp16",
         WeightSource::templateValues()},
        {"running variance keeps the template", Component::textDecoder, "x_variance_0_to_fp16",
         WeightSource::templateValues()},
        {"the output bias keeps the template", Component::textDecoder, "linear_0_bias_0_to_fp16",
         WeightSource::templateValues()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no layers counted the program needs exactly one norm: the final one.
        const MILProgram p = program({dense(c.constant), dense("layer_norm_gamma_0_to_fp16")});
        // The last argument is the layer count, which fixes how many layer norms the program must
        // contain.
        const auto table = WhisperTemplateMapping::sources(p, c.component, 0);
        ASSERT_TRUE(table.contains(c.constant));
        EXPECT_EQ(table.at(c.constant), c.source);
    }
}

// Norms are matched by the order of their gamma constants, not by their names. The decoder expects
// three per layer plus the final one, so two layers need seven.
TEST(WhisperTemplateMapping, LayerNormsPairInProgramOrder) {
    std::vector<std::string> lines;
    const std::vector<std::string> norms = {"layers_0_self_attn_layer_norm", "layers_0_encoder_attn_layer_norm",
                                            "layers_0_final_layer_norm", "layers_1_self_attn_layer_norm",
                                            "layers_1_encoder_attn_layer_norm", "layers_1_final_layer_norm",
                                            "layer_norm"};
    for (const std::string& norm : norms) {
        lines.push_back(dense(norm + "_gamma_0_to_fp16"));
        lines.push_back(dense(norm + "_beta_0_to_fp16"));
    }
    const auto table = WhisperTemplateMapping::sources(program(lines), Component::textDecoder, 2);
    // With two layers, the fifth gamma in program order is layer 1's encoder attention norm.
    EXPECT_EQ(table.at("layers_1_encoder_attn_layer_norm_gamma_0_to_fp16"),
              tensor("model.decoder.layers.1.encoder_attn_layer_norm.weight", Part::full));
    EXPECT_EQ(table.at("layers_1_encoder_attn_layer_norm_beta_0_to_fp16"),
              tensor("model.decoder.layers.1.encoder_attn_layer_norm.bias", Part::full));
    EXPECT_EQ(table.at("layer_norm_gamma_0_to_fp16"), tensor("model.decoder.layer_norm.weight", Part::full));
    // The three decoder embeddings get sources even though this program lacks them.
    EXPECT_EQ(table.at("embed_tokens_weight_to_fp16"), tensor("model.decoder.embed_tokens.weight", Part::full));
    // The positional embedding is split into an inlier constant and a sparsified outlier constant,
    // both from one tensor.
    EXPECT_EQ(table.at("embed_positions_inlier_module_weight_to_fp16"),
              tensor("model.decoder.embed_positions.weight", Part::inlier));
    EXPECT_EQ(table.at("embed_positions_outlier_module_weight_to_fp16_sparsified"),
              tensor("model.decoder.embed_positions.weight", Part::outlier));

    // The audio encoder expects two norms per layer.
    const std::vector<std::string> encoderLines = {dense("a_gamma_0_to_fp16"), dense("b_gamma_0_to_fp16"),
                                                   dense("c_gamma_0_to_fp16")};
    // With one encoder layer, three gammas are expected (two for the layer plus the final one).
    // The second is layer 0's final norm and the third is the encoder's last norm. A beta source
    // is listed for c even though the program has no c_beta constant.
    const auto encoder = WhisperTemplateMapping::sources(program(encoderLines), Component::audioEncoder, 1);
    EXPECT_EQ(encoder.at("b_gamma_0_to_fp16"), tensor("model.encoder.layers.0.final_layer_norm.weight", Part::full));
    EXPECT_EQ(encoder.at("c_beta_0_to_fp16"), tensor("model.encoder.layer_norm.bias", Part::full));
}

// Four decoder layers need 4 × 3 + 1 = 13 gammas, so twelve fail with the count in the message.
TEST(WhisperTemplateMapping, GammaCountMustMatchTheLayers) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
        lines.push_back(dense("n" + std::to_string(i) + "_gamma_0_to_fp16"));
    }
    EXPECT_EQ(templateMessage([&] { WhisperTemplateMapping::sources(program(lines), Component::textDecoder, 4); }),
              "Template: TextDecoder has 12 layer norms, expected 13");
}

// Convolutions are recognised by weight shape: 1280×128×1×3 is conv1, whose palettized weight is
// the inlier part and whose sparse weight is the outlier part. A dense 1280×1280×1×3 weight maps
// to conv2's outlier part. Only the first conv1 bias takes the checkpoint bias; the other biases
// keep the template values.
TEST(WhisperTemplateMapping, EncoderConvolutionsAndPositions) {
    const MILProgram p = program({
        dense("layer_norm_gamma_0_to_fp16"),
        palettized("c1_in", "1280, 128, 1, 3"),
        dense("c1_in_bias", "1280"),
        sparse("c1_out", "1280, 128, 1, 3"),
        dense("c1_out_bias", "1280"),
        dense("c2_weight", "1280, 1280, 1, 3"),
        dense("c2_bias", "1280"),
        dense("positions", "1, 1280, 1, 1500"),
        convolution("conv1_in", "c1_in", "c1_in_bias"),
        convolution("conv1_out", "c1_out", "c1_out_bias"),
        convolution("conv2", "c2_weight", "c2_bias"),
        // Names a constant that already has a source: changes nothing.
        convolution("again", "c1_in", "c1_out_bias"),
    });
    const auto table = WhisperTemplateMapping::sources(p, Component::audioEncoder, 0);
    EXPECT_EQ(table.at("c1_in"), tensor("model.encoder.conv1.weight", Part::inlier));
    EXPECT_EQ(table.at("c1_in_bias"), tensor("model.encoder.conv1.bias", Part::full));
    EXPECT_EQ(table.at("c1_out"), tensor("model.encoder.conv1.weight", Part::outlier));
    EXPECT_EQ(table.at("c1_out_bias"), WeightSource::templateValues());
    EXPECT_EQ(table.at("c2_weight"), tensor("model.encoder.conv2.weight", Part::outlier));
    EXPECT_EQ(table.at("c2_bias"), WeightSource::templateValues());
    // The 1×1280×1×1500 constant takes the checkpoint's 1500×1280 positions transposed.
    EXPECT_EQ(table.at("positions"), tensor("model.encoder.embed_positions.weight", Part::full, true));
}

// Constants left without a source are named in program order.
TEST(WhisperTemplateMapping, LeftoversStopTheMapping) {
    // A palettized positional embedding is not recognised by its shape.
    EXPECT_EQ(templateMessage([] {
                  WhisperTemplateMapping::sources(
                      program({dense("layer_norm_gamma_0_to_fp16"), palettized("positions", "1, 1280, 1, 1500")}),
                      Component::audioEncoder, 0);
              }),
              "Template: AudioEncoder: no source for positions");
    // A convolution of another shape is not recognised either, nor its bias.
    EXPECT_EQ(templateMessage([] {
                  WhisperTemplateMapping::sources(program({dense("layer_norm_gamma_0_to_fp16"),
                                                           palettized("w", "1280, 80, 1, 3"), dense("b", "1280"),
                                                           convolution("c", "w", "b")}),
                                                  Component::audioEncoder, 0);
              }),
              "Template: AudioEncoder: no source for w, b");

    // Ten unknown constants remain, but the message lists only the first eight.
    std::vector<std::string> lines = {dense("layer_norm_gamma_0_to_fp16")};
    for (int i = 0; i < 10; ++i) {
        lines.push_back(dense("unknown_" + std::to_string(i)));
    }
    EXPECT_EQ(templateMessage([&] { WhisperTemplateMapping::sources(program(lines), Component::textDecoder, 0); }),
              "Template: TextDecoder: no source for unknown_0, unknown_1, unknown_2, unknown_3, unknown_4, unknown_5, "
              "unknown_6, unknown_7");
}

// In the audio encoder, a repeated constant name is an error rather than an overwrite.
TEST(WhisperTemplateMapping, EncoderRejectsTwoConstantsOfOneName) {
    EXPECT_EQ(templateMessage([] {
                  WhisperTemplateMapping::sources(
                      program({dense("layer_norm_gamma_0_to_fp16"), dense("twice"), dense("twice")}),
                      Component::audioEncoder, 0);
              }),
              "Template: AudioEncoder has two weight constants named twice");
}

// Per the expectations, arguments split at ", " and " = ", so "[1, 1]" leaves pad with "[1". An
// entry with two " = " is dropped, and a repeated key keeps its last value.
TEST(WhisperTemplateMapping, ArgumentMap) {
    const auto arguments = WhisperTemplateMapping::argumentMap("bias = b, pad = [1, 1], weight = w");
    EXPECT_EQ(arguments, (std::map<std::string, std::string>{{"bias", "b"}, {"pad", "[1"}, {"weight", "w"}}));
    EXPECT_EQ(WhisperTemplateMapping::argumentMap("x = a = b, y = c, y = d"),
              (std::map<std::string, std::string>{{"y", "d"}}));
    EXPECT_TRUE(WhisperTemplateMapping::argumentMap("").empty());
}
