// Program texts: weight constants found and described, parse → text is the identity, rewriting
// one argument touches nothing else, and weight lines the export cannot read are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILProgram.hpp"

namespace DarrowvaneCore {
namespace {

// Builds one blob argument as the converter writes it: the name, the tensor type with its
// dimension text copied verbatim (spaces kept), and a BLOBFILE reference to the weights file at
// the given offset. The tests use it both to build programs and to find the expected text in
// rewritten lines.
std::string blobfile(std::string_view argument, std::string_view dtype, std::string_view dimensions,
                     std::uint64_t offset) {
    return std::string(argument) + " = tensor<" + std::string(dtype) + ", [" + std::string(dimensions) +
           "]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, "
           "[]>(" +
           std::to_string(offset) + ")))";
}

// A small program in the converter's layout: a header, an inline constant, one weight constant of
// each kind, an operation that uses them, and a closing brace.
std::string sampleProgram() {
    return "program(1.0)\n"
           "[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"coremltools-version\", \"7.1\"}})]\n"
           "{\n"
           "    func main<ios17>(tensor<fp16, [1, 128, 1, 3000]> melspectrogram_features) {\n"
           "            tensor<string, []> var_20_pad_type_0 = const()[name = tensor<string, []>(\"op_20\"), val = "
           "tensor<string, []>(\"custom\")];\n"
           "            tensor<fp16, [1280, 128, 1, 3]> weight_3_to_fp16 = const()[name = tensor<string, "
           "[]>(\"weight_3_to_fp16\"), " +
           blobfile("val", "fp16", "1280, 128, 1, 3", 64) +
           "];\n"
           "            tensor<fp16, [1280, 1280]> layers_0_fc1_inlier_module_weight_to_fp16_palettized = "
           "constexpr_lut_to_dense()[" +
           blobfile("indices", "uint8", "819200", 983232) + ", " + blobfile("lut", "fp16", "64", 1802496) +
           ", name = tensor<string, []>(\"layers_0_fc1\"), shape = tensor<uint32, [2]>([1280, 1280])];\n"
           "            tensor<fp16, [1280, 1280]> layers_0_fc1_outlier_module_weight_to_fp16_sparsified = "
           "constexpr_sparse_to_dense()[" +
           blobfile("mask", "uint8", "204800", 1802688) + ", name = tensor<string, []>(\"sparse\"), " +
           blobfile("nonzero_data", "fp16", " 4200 ", 2007552) +
           ", shape = tensor<uint32, [2]>([1280, 1280])];\n"
           "            tensor<fp16, [1280]> bias_to_fp16 = const()[name = tensor<string, []>(\"b\"), val = "
           "tensor<fp16, [2]>([0x1p+0, -0x1p+0])];\n"
           "            // веса кодировщика\n"
           "            tensor<fp16, [1, 1280, 1, 3000]> x = conv(weight = weight_3_to_fp16, x = "
           "melspectrogram_features)[name = tensor<string, []>(\"x\")];\n"
           "    } -> (x);\n"
           "}\n";
}

// Parses the text and returns the message of the ExportError it throws, checking that it is of the
// template_ case. A successful parse returns the marker text that the case expecting no error
// compares against.
std::string templateErrorOf(std::string_view text) {
    try {
        MILProgram program(text);
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::template_);
        return error.what();
    }
    return "<parsed>";
}

TEST(MILProgram, FindsEveryWeightConstantWithItsBlobs) {
    const MILProgram program(sampleProgram());
    // Only lines with a BLOBFILE reference count as weights, so the inline string and bias
    // constants are left out, and the weights keep their order in the text.
    ASSERT_EQ(program.weights().size(), 3u);

    const MILWeightOp& dense = program.weights()[0];
    EXPECT_EQ(dense.variable, "weight_3_to_fp16");
    EXPECT_EQ(dense.kind, MILWeightOp::Kind::dense);
    EXPECT_EQ(dense.dtype, "fp16");
    EXPECT_EQ(dense.shape, (std::vector<std::int64_t>{1280, 128, 1, 3}));
    // elementCount multiplies the declared dimensions: 1280 * 128 * 1 * 3.
    EXPECT_EQ(dense.elementCount(), 1280 * 128 * 3);
    // line is a zero-based index into lines(), here the sixth line of the text, whereas error
    // messages count lines from one.
    EXPECT_EQ(dense.line, 5u);
    ASSERT_EQ(dense.blobs.size(), 1u);
    EXPECT_EQ(dense.blobs.at("val").offset, 64u);

    const MILWeightOp& palettized = program.weights()[1];
    EXPECT_EQ(palettized.kind, MILWeightOp::Kind::palettized);
    // rawValue gives the operation name as written in the text for each kind.
    EXPECT_EQ(rawValue(palettized.kind), "constexpr_lut_to_dense");
    EXPECT_EQ(palettized.blobs.at("indices").dtype, "uint8");
    EXPECT_EQ(palettized.blobs.at("indices").shape, std::vector<std::int64_t>{819200});
    EXPECT_EQ(palettized.blobs.at("lut").offset, 1802496u);
    EXPECT_EQ(palettized.blobs.at("lut").elementCount(), 64);

    const MILWeightOp& sparse = program.weights()[2];
    EXPECT_EQ(sparse.variable, "layers_0_fc1_outlier_module_weight_to_fp16_sparsified");
    EXPECT_EQ(sparse.kind, MILWeightOp::Kind::sparse);
    // The dimension text " 4200 " parses to 4200 despite its surrounding spaces.
    EXPECT_EQ(sparse.blobs.at("nonzero_data").shape, std::vector<std::int64_t>{4200});
    EXPECT_EQ(sparse.line, 7u);
}

TEST(MILProgram, ParsingThenPrintingGivesTheSameBytes) {
    const std::string sample = sampleProgram();
    std::string crlf;
    for (const char c : sample) {
        // Turns every line feed into a carriage return plus line feed, leaving all other bytes as
        // they are.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // Printing must give back the input exactly whether or not it ends with a line feed, so
    // splitting keeps an empty last line after a final line feed and leaves carriage returns
    // inside their lines.
    const struct {
        const char* name;
        std::string text;
        std::size_t weights;
    } cases[] = {
        {"sample", sample, 3},
        {"without the final line feed", sample.substr(0, sample.size() - 1), 3},
        {"carriage returns stay on their lines", crlf, 3},
        {"empty text", "", 0},
        {"only line feeds", "\n\n\n", 0},
        {"no weight line", "program(1.0)\n{\n  tensor<fp16, [2]> b = const()[val = tensor<fp16, [2]>([1, 2])];\n}\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MILProgram program(c.text);
        EXPECT_EQ(program.text(), c.text);
        EXPECT_EQ(program.weights().size(), c.weights);
    }
    // A final line feed yields one empty last line, which is how the text is rebuilt with its
    // ending.
    EXPECT_EQ(MILProgram(sample).lines().back(), "");
    EXPECT_EQ(MILProgram(crlf).lines()[0], "program(1.0)\r");
}

TEST(MILProgram, RefusesWeightLinesItCannotRead) {
    const std::string dense =
        "  tensor<fp16, [4]> w = const()[name = tensor<string, []>(\"w\"), " + blobfile("val", "fp16", "4", 64) + "];";
    // Error messages number lines from one. A dense constant needs exactly val, a palettized one
    // indices and lut, and a sparse one mask and nonzero_data; the names found are listed sorted,
    // as in ["extra", "val"]. A BLOBFILE pointing at another file is not counted as a blob, and
    // any line containing BLOBFILE( without a leading declaration of a known operation is refused
    // outright. The offset ends at its closing parenthesis, so trailing digits neither extend nor
    // overflow it. Since 4294967296 squared is 2^64, both the declared shape and the blob shape
    // overflow.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"palettized with only its table",
         "a\nb\n  tensor<fp16, [4]> p = constexpr_lut_to_dense()[" + blobfile("lut", "fp16", "4", 64) + "];\n",
         "Template: line 3 has blobs [\"lut\"]"},
        {"dense with an extra blob",
         dense.substr(0, dense.size() - 2) + ", " + blobfile("extra", "uint8", "1", 128) + "];",
         "Template: line 1 has blobs [\"extra\", \"val\"]"},
        {"blob in another file",
         "x\n  tensor<fp16, [4]> w = const()[val = tensor<fp16, [4]>(BLOBFILE(path = "
         "tensor<string, []>(\"@model_path/weights/other.bin\"), offset = tensor<uint64, "
         "[]>(64)))];",
         "Template: line 2 has blobs []"},
        {"sparse with a mask only",
         "  tensor<fp16, [4]> s = constexpr_sparse_to_dense()[" + blobfile("mask", "uint8", "1", 64) + "];",
         "Template: line 1 has blobs [\"mask\"]"},
        {"an operation of another kind",
         "\n  tensor<fp16, [4]> w = constexpr_affine_dequantize()[" + blobfile("val", "fp16", "4", 64) + "];",
         "Template: unrecognized weight line 2"},
        {"declaration not at the start",
         "  let tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4", 64) + "];",
         "Template: unrecognized weight line 1"},
        {"BLOBFILE( alone", "ok\nok\nok\nBLOBFILE(", "Template: unrecognized weight line 4"},
        {"digits after a reference are not part of it",
         "  tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4", 64) + "99999999999999999999];", "<parsed>"},
        {"offset text beyond 64 bits",
         "  tensor<fp16, [4]> w = const()[val = tensor<fp16, [4]>(BLOBFILE(path = tensor<string, "
         "[]>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(18446744073709551616)))];",
         "Template: line 1 has a blob offset beyond 64 bits"},
        {"element count beyond 64 bits",
         "  tensor<fp16, [4294967296, 4294967296]> w = const()[" + blobfile("val", "fp16", "4", 64) + "];",
         "Template: line 1 has a shape beyond 64 bits"},
        {"blob element count beyond 64 bits",
         "  tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4294967296, 4294967296", 64) + "];",
         "Template: line 1 has a blob shape beyond 64 bits"},
        {"ill-formed UTF-8", "// \xC3\x28\n" + dense, "Template: program text is not valid UTF-8"},
    };
    // Each case must fail at parse time with exactly its message. The UTF-8 check rejects the
    // whole text even though its only weight line is well formed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(templateErrorOf(c.text), c.error);
    }
}

// Weight lines of several megabytes, built so that a search trying every start position would
// cost a pass over the rest of the line at each of them. Only the result is checked; the time is
// in the test's log.
TEST(MILProgram, MegabyteWeightLinesParseInOnePass) {
    // Four million copies of one letter, long enough that a search rescanning the line from every
    // position would be very slow.
    const std::string word(4'000'000, 'a');
    std::string openLists;
    // Repeats the opening of an argument with an unclosed dimension list until the text passes 4
    // MB. Every repeat is a place where a search could start and then scan to the end of the line.
    while (openLists.size() < 4'000'000) {
        openLists += "x = tensor<fp16, [";
    }
    const std::string start = "  tensor<fp16, [4]> w = const()[name = tensor<string, []>(\"";
    const std::string argument = blobfile("val", "fp16", "4", 64);
    // Only the third case lacks a blob argument. Its BLOBFILE( still marks the line as a weight
    // line, so it is refused with an empty blob list.
    const struct {
        const char* name;
        std::string line;
        bool parses;  // else it is refused for lacking its blob
    } cases[] = {
        {"a long word before the argument", start + word + "\"), " + argument + "];", true},
        {"a long word after the argument", start + "w\"), " + argument + ", " + word + "];", true},
        {"a long word and no argument", start + word + "\"), BLOBFILE(];", false},
        {"unclosed dimension lists before the argument", start + "w\"), " + openLists + "4], " + argument + "];", true},
        {"unclosed dimension lists inside the argument",
         start + "w\"), " + blobfile("val", "fp16", openLists + "4", 64) + "];", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        if (c.parses) {
            const MILProgram program(c.line);
            ASSERT_EQ(program.weights().size(), 1u);
            const MILWeightOp& op = program.weights()[0];
            EXPECT_EQ(op.variable, "w");
            ASSERT_EQ(op.blobs.size(), 1u);
            EXPECT_EQ(op.blobs.at("val").offset, 64u);
        } else {
            EXPECT_EQ(templateErrorOf(c.line), "Template: line 1 has blobs []");
        }
        // The elapsed time is printed, not asserted, so a slow parse still passes.
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - began;
        std::printf("%s: %zu bytes parsed in %.3f s\n", c.name, c.line.size(), seconds.count());
    }
}

TEST(MILProgram, RewritingOneArgumentLeavesEverythingElse) {
    MILProgram program(sampleProgram());
    // Copies of the lines and of the sparse op are taken first, because the comparisons below need
    // the text as it was before rewriting.
    const std::vector<std::string> before = program.lines();
    const MILWeightOp sparse = program.weights()[2];

    // Sets nonzero_data's offset to 4096 and its dimension text to 37. The mask argument on the
    // same line must stay exactly as it was.
    program.rewrite(sparse, "nonzero_data", 4096, 37);
    const std::string& line = program.lines()[sparse.line];
    EXPECT_NE(line.find(blobfile("nonzero_data", "fp16", "37", 4096)), std::string::npos) << line;
    EXPECT_NE(line.find(blobfile("mask", "uint8", "204800", 1802688)), std::string::npos) << line;
    std::string expected = before[sparse.line];
    const std::string old = blobfile("nonzero_data", "fp16", " 4200 ", 2007552);
    // The expected line is the original with only that one argument's text swapped.
    expected.replace(expected.find(old), old.size(), blobfile("nonzero_data", "fp16", "37", 4096));
    EXPECT_EQ(line, expected);

    // Without a length the dimension text is kept exactly, spaces included.
    program.rewrite(sparse, "nonzero_data", 5, std::nullopt);
    // The dimension text kept is the 37 from the earlier rewrite, not the parsed 4200.
    EXPECT_NE(program.lines()[sparse.line].find(blobfile("nonzero_data", "fp16", "37", 5)), std::string::npos);
    const MILWeightOp dense = program.weights()[0];
    // Called with the offset alone, rewrite also keeps the dimension text.
    program.rewrite(dense, "val", 0);
    EXPECT_NE(program.lines()[dense.line].find(blobfile("val", "fp16", "1280, 128, 1, 3", 0)), std::string::npos);

    // Every line other than the two rewritten ones must equal its copy.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i != sparse.line && i != dense.line) {
            EXPECT_EQ(program.lines()[i], before[i]) << "line " << i;
        }
    }
    EXPECT_EQ(program.weights()[2].blobs.at("nonzero_data").offset, 2007552u);  // the parsed ops stay

    // The rewritten text parses again to the new offsets.
    const MILProgram reparsed(program.text());
    // Reparsing the rewritten text reads the new offset and the single new dimension.
    EXPECT_EQ(reparsed.weights()[2].blobs.at("nonzero_data").offset, 5u);
    EXPECT_EQ(reparsed.weights()[2].blobs.at("nonzero_data").shape, std::vector<std::int64_t>{37});
    EXPECT_EQ(reparsed.weights()[1].blobs.at("lut").offset, 1802496u);
}

// When an argument name appears twice, the parsed map holds the later reference. rewrite, however,
// sets the offset in every reference of that name, and each keeps its own dimension text. An
// argument the line lacks changes nothing and throws nothing.
TEST(MILProgram, RewritesEveryReferenceOfARepeatedArgument) {
    const std::string line = "  tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4", 64) + ", " +
                             blobfile("val", "fp16", "2,2", 128) + "];";
    MILProgram program(line);
    ASSERT_EQ(program.weights().size(), 1u);
    EXPECT_EQ(program.weights()[0].blobs.at("val").offset, 128u);  // the later reference is kept
    program.rewrite(program.weights()[0], "val", 7);
    EXPECT_EQ(program.text(), "  tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4", 7) + ", " +
                                  blobfile("val", "fp16", "2,2", 7) + "];");
    program.rewrite(program.weights()[0], "absent", 9);
    EXPECT_EQ(program.text(), "  tensor<fp16, [4]> w = const()[" + blobfile("val", "fp16", "4", 7) + ", " +
                                  blobfile("val", "fp16", "2,2", 7) + "];");
}

// A weight op whose line index lies outside the program (two lines, indices 0 and 1) is refused
// with a template_ error, and the text stays untouched.
TEST(MILProgram, RewriteOfAForeignLineIsRefused) {
    MILProgram program("x\ny");
    MILWeightOp stray;
    stray.variable = "stray";
    stray.line = 2;
    try {
        program.rewrite(stray, "val", 64);
        FAIL() << "rewrote a line the program does not have";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.errorCase(), ExportError::Case::template_);
    }
    EXPECT_EQ(program.text(), "x\ny");
}

// shape splits on commas and keeps only fields that are whole decimal integers with at most one
// sign, allowing surrounding whitespace that includes tabs and a no-break space. Empty fields are
// skipped. Fields with letters, two signs, a space after the sign, a decimal point, hex, or a
// value outside int64 are dropped rather than refused. INT64_MIN still fits.
TEST(MILProgram, DimensionListsAndElementCounts) {
    const struct {
        const char* text;
        std::vector<std::int64_t> shape;
    } cases[] = {
        {"", {}},
        {" ", {}},
        {"1280, 128, 1, 3", {1280, 128, 1, 3}},
        {"1,,2,", {1, 2}},
        {" +5 ,\t-7\t", {5, -7}},
        {"is0, 3", {3}},
        {"+-5, - 4, 4.0, 0x10", {}},
        {"9223372036854775807, 9223372036854775808", {9223372036854775807}},
        {"-9223372036854775808", {INT64_MIN}},
        {"\u00a07", {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MILProgram::shape(c.text), c.shape);
    }
    MILWeightOp op;
    op.shape = {2, 3, 4};
    EXPECT_EQ(op.elementCount(), 24);
    op.shape = {};
    // An empty shape is a scalar, so the product of no dimensions is 1.
    EXPECT_EQ(op.elementCount(), 1);
}

}  // namespace
}  // namespace DarrowvaneCore
