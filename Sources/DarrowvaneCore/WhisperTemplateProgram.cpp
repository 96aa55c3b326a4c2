// The converter-style program of a template Whisper runtime. The operation lines describe the
// computation in the layout the converter uses (activations as [1, channels, 1, time], every
// projection a 1 x 1 convolution split into an inlier and an outlier convolution whose outputs are
// added); the runtime here reads only the weight constants, by name.
#include "DarrowvaneCore/WhisperTemplateProgram.hpp"

#include <fmt/format.h>

#include "DarrowvaneCore/ExportError.hpp"

namespace DarrowvaneCore {
namespace {

using Component = WhisperTemplateMapping::Component;
using Kind = MILWeightOp::Kind;
using Part = WeightSource::Part;
using Shape = std::vector<std::int64_t>;
using Arguments = std::vector<std::pair<std::string, std::string>>;

// The encoder width and the mel input sizes are fixed. Only the decoder reads its width from the
// checkpoint.
constexpr std::int64_t encoderWidth = 1280;
constexpr std::int64_t melBins = 128;
constexpr std::int64_t encoderPositions = 1500;
// The 3000 mel frames become 1500 positions through conv2's stride of 2.
constexpr std::int64_t melFrames = 3000;
// Head size used when the checkpoint's head count does not divide the width.
constexpr std::int64_t headWidth = 64;
// Every operation line is indented by twelve spaces.
constexpr std::string_view indent = "            ";

// For example, {1, 1280} gives "[1, 1280]".
std::string shapeText(const Shape& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

std::string tensorType(std::string_view dtype, const Shape& shape) {
    return fmt::format("tensor<{}, {}>", dtype, shapeText(shape));
}

std::string nameArgument(std::string_view name) { return fmt::format("name = tensor<string, []>(\"{}\")", name); }

// The dtype, length and offset come from the stored argument, not from the constant's own shape.
// Every blob points into the one weight file.
std::string blobArgument(const WhisperTemplateProgram::StoredArgument& argument) {
    return fmt::format(
        "{} = tensor<{}, [{}]>(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = "
        "tensor<uint64, []>({})))",
        argument.name, argument.dtype, argument.length, argument.offset);
}

// Builder emits the program into program_ in the order the computation runs. Each weight constant
// goes through declare, which leaves a placeholder line holding its index so text can later say
// where its bytes are stored. The checkpoint is held by reference and only read: for tensor
// shapes, head count and layer count. A missing or misshaped tensor throws out of make.
class Builder {
public:
    Builder(Component component, const WhisperTemplateProgram::Checkpoint& checkpoint)
        : checkpoint_(checkpoint), prefix_(WhisperTemplateMapping::prefix(component)) {
        program_.component = component;
    }

    // program_ is moved out here; make calls build once, on a fresh Builder.
    WhisperTemplateProgram build() {
        if (program_.component == Component::audioEncoder) {
            buildEncoder();
        } else {
            buildDecoder();
        }
        return std::move(program_);
    }

private:
    // The input is [1, 128, 1, 3000]. conv1 keeps all 3000 frames. conv2, with stride 2 and one
    // pad on each side, gives (3000 + 2 − 3) / 2 + 1 = 1500 positions, which matches the
    // positional table.
    void buildEncoder() {
        line("program(1.0)");
        line("[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"generator\", \"make-template-runtime\"}})]");
        line("{");
        line(fmt::format("    func main<ios16>({} melspectrogram_features) {{",
                         tensorType("fp16", {1, melBins, 1, melFrames})));
        commonConstants();
        // The checkpoint's conv weight is 3-D [out, in, 3]; the program declares it with an extra
        // unit axis as [out, in, 1, 3].
        requireShape(prefix_ + ".conv1.weight", {encoderWidth, melBins, 3});
        std::string x = convolution("conv1", "melspectrogram_features", {1, encoderWidth, 1, melFrames},
                                    {encoderWidth, melBins, 1, 3}, "var_strides_1");
        x = op({1, encoderWidth, 1, melFrames}, "conv1_gelu", "gelu", {{"mode", "var_gelu_mode"}, {"x", x}});
        requireShape(prefix_ + ".conv2.weight", {encoderWidth, encoderWidth, 3});
        x = convolution("conv2", x, {1, encoderWidth, 1, encoderPositions}, {encoderWidth, encoderWidth, 1, 3},
                        "var_strides_2");
        x = op({1, encoderWidth, 1, encoderPositions}, "conv2_gelu", "gelu", {{"mode", "var_gelu_mode"}, {"x", x}});
        // The checkpoint's [1500, 1280] table is declared as [1, 1280, 1, 1500], so it can be
        // added directly to the conv2 output.
        requireShape(prefix_ + ".embed_positions.weight", {encoderPositions, encoderWidth});
        const std::string positions = declare({"positional_embedding_to_fp16", Kind::dense,
                                               {1, encoderWidth, 1, encoderPositions},
                                               WeightSource::fromTensor(prefix_ + ".embed_positions.weight",
                                                                        Part::full, true)});
        const Shape activation = {1, encoderWidth, 1, encoderPositions};
        x = op(activation, "embedded", "add", {{"x", x}, {"y", positions}});
        // The number of layers_<n> blocks follows checkpoint_.layers, not any existing program.
        for (std::int64_t layer = 0; layer < checkpoint_.layers; ++layer) {
            x = encoderLayer(layer, x, activation);
        }
        x = norm("layer_norm", prefix_ + ".layer_norm", x, activation, "encoder_output_embeds");
        line("    } -> (encoder_output_embeds);");
        line("}");
    }

    // Both embedding tables are checked before any line is written. Both must be matrices, and the
    // position table must have the token table's width.
    void buildDecoder() {
        const std::string tokensKey = prefix_ + ".embed_tokens.weight";
        const std::string positionsKey = prefix_ + ".embed_positions.weight";
        const Shape tokens = requireMatrix(tokensKey);
        const Shape positions = requireMatrix(positionsKey);
        // For a token table of shape [V, W], W is the model width and V is the row count used for
        // the logits.
        const std::int64_t width = tokens[1];
        requireShape(positionsKey, {positions[0], width});
        line("program(1.0)");
        line("[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"generator\", \"make-template-runtime\"}})]");
        line("{");
        line(fmt::format("    func main<ios16>(tensor<int32, [1]> input_ids, tensor<int32, [1]> cache_length, {} "
                         "encoder_output_embeds) {{",
                         tensorType("fp16", {1, encoderWidth, 1, encoderPositions})));
        commonConstants();
        // Reshape targets: one token as [1, width, 1, 1] for the layers, then back to [1, width]
        // for the output linear.
        constant("int32", {4}, "var_token_shape", fmt::format("[1, {}, 1, 1]", width));
        constant("int32", {2}, "var_flat_shape", fmt::format("[1, {}]", width));
        const std::string tokenTable =
            declare({"embed_tokens_weight_to_fp16", Kind::dense, tokens, WeightSource::fromTensor(tokensKey, Part::full)});
        // The position table becomes a palettized inlier and a sparse outlier constant. Both are
        // gathered at cache_length and added into one position row.
        const std::string positionsInlier = declare({"embed_positions_inlier_module_weight_to_fp16", Kind::palettized,
                                                     positions, WeightSource::fromTensor(positionsKey, Part::inlier)});
        const std::string positionsOutlier =
            declare({"embed_positions_outlier_module_weight_to_fp16_sparsified", Kind::sparse, positions,
                     WeightSource::fromTensor(positionsKey, Part::outlier)});
        const std::string token = op({1, width}, "token_embedding", "gather",
                                     {{"axis", "var_axis_0"}, {"indices", "input_ids"}, {"x", tokenTable}});
        const std::string inlier = op({1, width}, "position_inlier", "gather",
                                      {{"axis", "var_axis_0"}, {"indices", "cache_length"}, {"x", positionsInlier}});
        const std::string outlier = op({1, width}, "position_outlier", "gather",
                                       {{"axis", "var_axis_0"}, {"indices", "cache_length"}, {"x", positionsOutlier}});
        const std::string position = op({1, width}, "position_embedding", "add", {{"x", inlier}, {"y", outlier}});
        const std::string sum = op({1, width}, "embedded", "add", {{"x", token}, {"y", position}});
        // Only one token passes through the decoder, so the time axis of the activation is 1.
        const Shape activation = {1, width, 1, 1};
        std::string x = op(activation, "embedded_4d", "reshape", {{"shape", "var_token_shape"}, {"x", sum}});
        for (std::int64_t layer = 0; layer < checkpoint_.layers; ++layer) {
            x = decoderLayer(layer, x, activation);
        }
        x = norm("layer_norm", prefix_ + ".layer_norm", x, activation, "decoder_output");
        x = op({1, width}, "decoder_output_flat", "reshape", {{"shape", "var_flat_shape"}, {"x", x}});
        // The output linear reuses tokenTable as its weight, giving one logit per token-table row.
        // Its bias keeps the template's values.
        const std::string bias =
            declare({"linear_0_bias_0_to_fp16", Kind::dense, {tokens[0]}, WeightSource::templateValues()});
        op({1, tokens[0]}, "logits", "linear", {{"bias", bias}, {"weight", tokenTable}, {"x", x}});
        line("    } -> (logits);");
        line("}");
    }

    // A pre-norm residual block: norm, then self-attention, then add the input back. feedForward
    // then adds its own residual.
    std::string encoderLayer(std::int64_t layer, const std::string& input, const Shape& activation) {
        const std::string tag = fmt::format("layers_{}", layer);
        const std::string key = fmt::format("{}.layers.{}", prefix_, layer);
        const std::string normed =
            norm(tag + "_self_attn_layer_norm", key + ".self_attn_layer_norm", input, activation, "");
        const std::string attention =
            attentionBlock(tag + "_self_attn", key + ".self_attn", normed, normed, activation, activation);
        const std::string x = op(activation, tag + "_attention_residual", "add", {{"x", input}, {"y", attention}});
        return feedForward(tag, key, x, activation);
    }

    // Cross-attention sits between self-attention and the feed-forward. Its keys and values come
    // from encoder_output_embeds [1, 1280, 1, 1500], while the queries have a single position.
    std::string decoderLayer(std::int64_t layer, const std::string& input, const Shape& activation) {
        const std::string tag = fmt::format("layers_{}", layer);
        const std::string key = fmt::format("{}.layers.{}", prefix_, layer);
        const std::string normed =
            norm(tag + "_self_attn_layer_norm", key + ".self_attn_layer_norm", input, activation, "");
        const std::string selfAttention =
            attentionBlock(tag + "_self_attn", key + ".self_attn", normed, normed, activation, activation);
        std::string x = op(activation, tag + "_self_attention_residual", "add", {{"x", input}, {"y", selfAttention}});
        const std::string crossNormed =
            norm(tag + "_encoder_attn_layer_norm", key + ".encoder_attn_layer_norm", x, activation, "");
        const std::string crossAttention =
            attentionBlock(tag + "_encoder_attn", key + ".encoder_attn", crossNormed, "encoder_output_embeds",
                           activation, {1, encoderWidth, 1, encoderPositions});
        x = op(activation, tag + "_cross_attention_residual", "add", {{"x", x}, {"y", crossAttention}});
        return feedForward(tag, key, x, activation);
    }

    // Attention with queries from `queries` and keys and values from `memory`.
    std::string attentionBlock(const std::string& tag, const std::string& key, const std::string& queries,
                               const std::string& memory, const Shape& queryShape, const Shape& memoryShape) {
        const std::int64_t width = queryShape[1];
        const std::int64_t heads = checkpoint_.heads;
        // Example: width 1280 with 20 heads gives headSize 64. With no heads, or a head count that
        // does not divide the width, headSize falls back to headWidth.
        const std::int64_t headSize = heads > 0 && width % heads == 0 ? width / heads : headWidth;
        const std::string q = projection(tag + "_q_proj", key + ".q_proj", queries, queryShape);
        const std::string k = projection(tag + "_k_proj", key + ".k_proj", memory, memoryShape);
        const std::string v = projection(tag + "_v_proj", key + ".v_proj", memory, memoryShape);
        const std::string headShape = tag + "_head_shape";
        // The reshape [1, heads, headSize, -1] splits the channels into heads and keeps time last,
        // so each head's vectors lie along axis 2.
        constant("int32", {4}, headShape, fmt::format("[1, {}, {}, -1]", heads, headSize));
        const Shape queryHeads = {1, heads, headSize, queryShape[3]};
        const Shape memoryHeads = {1, heads, headSize, memoryShape[3]};
        const std::string qh = op(queryHeads, tag + "_q_heads", "reshape", {{"shape", headShape}, {"x", q}});
        const std::string kh = op(memoryHeads, tag + "_k_heads", "reshape", {{"shape", headShape}, {"x", k}});
        const std::string vh = op(memoryHeads, tag + "_v_heads", "reshape", {{"shape", headShape}, {"x", v}});
        const Shape scoreShape = {1, heads, queryShape[3], memoryShape[3]};
        // Transposing qh gives [1, heads, Tq, headSize] × [1, heads, headSize, Tk] = [1, heads,
        // Tq, Tk]. The softmax on axis 3 then normalises over memory positions.
        const std::string scores = op(scoreShape, tag + "_scores", "matmul",
                                      {{"transpose_x", "var_true"}, {"transpose_y", "var_false"}, {"x", qh}, {"y", kh}});
        const std::string scaled =
            op(scoreShape, tag + "_scaled_scores", "mul", {{"x", scores}, {"y", "var_attention_scale"}});
        const std::string weights =
            op(scoreShape, tag + "_weights", "softmax", {{"axis", "var_axis_3"}, {"x", scaled}});
        // vh [1, heads, headSize, Tk] times the transposed weights [1, heads, Tk, Tq] gives [1,
        // heads, headSize, Tq]. flatShape folds that back into [1, width, 1, Tq].
        const std::string mixed =
            op(queryHeads, tag + "_mixed", "matmul",
               {{"transpose_x", "var_false"}, {"transpose_y", "var_true"}, {"x", vh}, {"y", weights}});
        const std::string flatShape = tag + "_flat_shape";
        constant("int32", {4}, flatShape, fmt::format("[1, {}, 1, -1]", width));
        const std::string flat = op(queryShape, tag + "_flat", "reshape", {{"shape", flatShape}, {"x", mixed}});
        // The tag ends in "_o_proj" while the key ends in ".out_proj"; the mapping turns the first
        // into the second.
        return projection(tag + "_o_proj", key + ".out_proj", flat, queryShape);
    }

    std::string feedForward(const std::string& tag, const std::string& key, const std::string& input,
                            const Shape& activation) {
        const std::string normed = norm(tag + "_final_layer_norm", key + ".final_layer_norm", input, activation, "");
        // The hidden width is the row count of fc1.weight. fc1 widens to it, and fc2 maps back to
        // the activation shape.
        const Shape hiddenShape = {1, requireMatrix(key + ".fc1.weight")[0], 1, activation[3]};
        const std::string hidden = projection(tag + "_fc1", key + ".fc1", normed, hiddenShape);
        const std::string activated =
            op(hiddenShape, tag + "_fc1_gelu", "gelu", {{"mode", "var_gelu_mode"}, {"x", hidden}});
        const std::string output = projection(tag + "_fc2", key + ".fc2", activated, activation);
        return op(activation, tag + "_output", "add", {{"x", input}, {"y", output}});
    }

    // A linear layer as a palettized inlier and a sparse outlier 1 x 1 convolution; the bias rides
    // on the inlier convolution when the checkpoint has one.
    std::string projection(const std::string& tag, const std::string& key, const std::string& input,
                           const Shape& outputShape) {
        const Shape matrix = requireMatrix(key + ".weight");
        // A checkpoint weight [out, in] becomes a 1 x 1 kernel [out, in, 1, 1]. Both halves name
        // the same tensor, as Part::inlier and Part::outlier.
        const Shape weightShape = {matrix[0], matrix[1], 1, 1};
        // Names built here, such as layers_3_fc1_inlier_module_weight_to_fp16_palettized, are the
        // ones the mapping's layer pattern parses back into checkpoint keys.
        const std::string inlierWeight = declare({tag + "_inlier_module_weight_to_fp16_palettized", Kind::palettized,
                                                  weightShape, WeightSource::fromTensor(key + ".weight", Part::inlier)});
        Arguments inlierArguments;
        // A bias is declared only when the checkpoint has one, so the bias argument may be absent.
        if (checkpoint_.shapeOf(key + ".bias")) {
            requireShape(key + ".bias", {matrix[0]});
            inlierArguments.emplace_back("bias", declare({tag + "_inlier_module_bias_to_fp16", Kind::dense,
                                                          {matrix[0]},
                                                          WeightSource::fromTensor(key + ".bias", Part::full)}));
        }
        const std::string outlierWeight =
            declare({tag + "_outlier_module_weight_to_fp16_sparsified", Kind::sparse, weightShape,
                     WeightSource::fromTensor(key + ".weight", Part::outlier)});
        // Both halves read the same input with stride 1 and no padding, and their sum is the
        // projection's result.
        const std::string inlier =
            op(outputShape, tag + "_inlier_module", "conv", convolutionArguments(inlierArguments, inlierWeight, input,
                                                                                  "var_strides_1", "var_pad_0"));
        const std::string outlier =
            op(outputShape, tag + "_outlier_module", "conv",
               convolutionArguments({}, outlierWeight, input, "var_strides_1", "var_pad_0"));
        return op(outputShape, tag, "add", {{"x", inlier}, {"y", outlier}});
    }

    // An encoder convolution of kernel width 3. The outlier convolution's bias stays zero: the
    // checkpoint's bias rides on the inlier convolution.
    std::string convolution(const std::string& tag, const std::string& input, const Shape& outputShape,
                            const Shape& weightShape, const std::string& strides) {
        const std::string key = prefix_ + "." + tag;
        // Unlike projection biases, a convolution's bias must exist in the checkpoint.
        requireShape(key + ".bias", {weightShape[0]});
        const std::string inlierWeight = declare({tag + "_inlier_module_weight_to_fp16_palettized", Kind::palettized,
                                                  weightShape, WeightSource::fromTensor(key + ".weight", Part::inlier)});
        const std::string inlierBias = declare({tag + "_inlier_module_bias_to_fp16", Kind::dense, {weightShape[0]},
                                                WeightSource::fromTensor(key + ".bias", Part::full)});
        const std::string outlierWeight =
            declare({tag + "_outlier_module_weight_to_fp16_sparsified", Kind::sparse, weightShape,
                     WeightSource::fromTensor(key + ".weight", Part::outlier)});
        // This bias is declared with template values, as the mapping also assigns to the bias of a
        // non-palettized conv weight.
        const std::string outlierBias = declare(
            {tag + "_outlier_module_bias_to_fp16", Kind::dense, {weightShape[0]}, WeightSource::templateValues()});
        const std::string inlier = op(outputShape, tag + "_inlier_module", "conv",
                                      convolutionArguments({{"bias", inlierBias}}, inlierWeight, input, strides,
                                                           "var_pad_1"));
        const std::string outlier = op(outputShape, tag + "_outlier_module", "conv",
                                       convolutionArguments({{"bias", outlierBias}}, outlierWeight, input, strides,
                                                            "var_pad_1"));
        return op(outputShape, tag, "add", {{"x", inlier}, {"y", outlier}});
    }

    static Arguments convolutionArguments(Arguments arguments, const std::string& weight, const std::string& input,
                                          const std::string& strides, const std::string& padding) {
        // Arguments keep their order, with any caller-given bias first. The mapping's argumentMap
        // reads them back by name.
        arguments.insert(arguments.end(), {{"dilations", "var_dilations"},
                                           {"groups", "var_groups"},
                                           {"pad", padding},
                                           {"pad_type", "var_pad_type"},
                                           {"strides", strides},
                                           {"weight", weight},
                                           {"x", input}});
        return arguments;
    }

    // mapLayerNorms pairs gammas with keys by program order. So the norm calls must stay in this
    // order: self-attention, encoder-attention, then final for each layer, and the closing
    // layer_norm last. An empty outputName names the result after tag.
    std::string norm(const std::string& tag, const std::string& key, const std::string& input, const Shape& activation,
                     const std::string& outputName) {
        const std::int64_t width = activation[1];
        requireShape(key + ".weight", {width});
        requireShape(key + ".bias", {width});
        const std::string gamma = declare({tag + "_gamma_0_to_fp16", Kind::dense, {width},
                                           WeightSource::fromTensor(key + ".weight", Part::full)});
        const std::string beta = declare(
            {tag + "_beta_0_to_fp16", Kind::dense, {width}, WeightSource::fromTensor(key + ".bias", Part::full)});
        // Callers pass an outputName only for the closing norm.
        return op(activation, outputName.empty() ? tag : outputName, "layer_norm",
                  {{"axes", "var_axis_1_list"}, {"beta", beta}, {"epsilon", "var_epsilon"}, {"gamma", gamma},
                   {"x", input}});
    }

    // Inline constants that later ops refer to by name, written once per program before any op
    // uses them.
    void commonConstants() {
        constant("string", {}, "var_pad_type", "\"custom\"");
        constant("int32", {2}, "var_strides_1", "[1, 1]");
        constant("int32", {2}, "var_strides_2", "[1, 2]");
        constant("int32", {4}, "var_pad_0", "[0, 0, 0, 0]");
        // Pads only the last axis by one on each side. For a width-3 kernel at stride 1, this
        // keeps the length unchanged.
        constant("int32", {4}, "var_pad_1", "[0, 0, 1, 1]");
        constant("int32", {2}, "var_dilations", "[1, 1]");
        constant("int32", {}, "var_groups", "1");
        constant("string", {}, "var_gelu_mode", "\"EXACT\"");
        constant("int32", {1}, "var_axis_1_list", "[1]");
        constant("int32", {}, "var_axis_0", "0");
        constant("int32", {}, "var_axis_3", "3");
        // 0x1.5p-17 is 1.3125 × 2^-17, about 1.0e-5.
        constant("fp16", {}, "var_epsilon", "0x1.5p-17");
        // 0x1p-3 is 0.125, the reciprocal square root of headWidth.
        constant("fp16", {}, "var_attention_scale", "0x1p-3");
        constant("bool", {}, "var_true", "true");
        constant("bool", {}, "var_false", "false");
    }

    // An inline constant: its value is in the text, not in the weight file.
    void constant(std::string_view dtype, const Shape& shape, const std::string& name, const std::string& value) {
        // The dtype and shape appear twice: as the declared type and as the type of the literal
        // value.
        line(fmt::format("{}{} {} = const()[{}, val = {}({})];", indent, tensorType(dtype, shape), name,
                         nameArgument(name), tensorType(dtype, shape), value));
    }

    // Every op result is declared fp16 with the given shape. The op's name is returned so the next
    // op can take it as input.
    std::string op(const Shape& shape, const std::string& name, std::string_view operation,
                   const Arguments& arguments) {
        std::vector<std::string> pieces;
        for (const auto& [argument, value] : arguments) {
            pieces.push_back(argument + " = " + value);
        }
        line(fmt::format("{}{} {} = {}({})[{}];", indent, tensorType("fp16", shape), name, operation,
                         fmt::join(pieces, ", "), nameArgument(name)));
        return name;
    }

    std::string declare(WhisperTemplateProgram::Constant constant) {
        // The placeholder is the constant's index, taken before the push. It stays valid as long
        // as constants are only appended.
        program_.lines.emplace_back(program_.constants.size());
        program_.constants.push_back(std::move(constant));
        return program_.constants.back().name;
    }

    void line(std::string text) { program_.lines.emplace_back(std::move(text)); }

    // Throws ExportError::missingTensor when the checkpoint has no such key.
    Shape shapeOf(const std::string& key) const {
        auto shape = checkpoint_.shapeOf(key);
        if (!shape) {
            throw ExportError::missingTensor(key);
        }
        return *shape;
    }

    Shape requireShape(const std::string& key, const Shape& expected) const {
        Shape shape = shapeOf(key);
        if (shape != expected) {
            throw ExportError::shapeMismatch(fmt::format("{} {}, the template needs {}", key, shapeText(shape),
                                                         shapeText(expected)));
        }
        return shape;
    }

    Shape requireMatrix(const std::string& key) const {
        Shape shape = shapeOf(key);
        // Rejects anything other than a 2-D shape whose dimensions are both at least 1.
        if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) {
            throw ExportError::shapeMismatch(fmt::format("{} {}, the template needs a matrix", key, shapeText(shape)));
        }
        return shape;
    }

    const WhisperTemplateProgram::Checkpoint& checkpoint_;
    std::string prefix_;
    WhisperTemplateProgram program_;
};

const WhisperTemplateProgram::StoredArgument& storedArgument(const std::vector<WhisperTemplateProgram::StoredArgument>& stored,
                                                             std::string_view name) {
    // Linear search by name. An absent name is treated as an internal error and throws
    // std::logic_error.
    for (const auto& argument : stored) {
        if (argument.name == name) {
            return argument;
        }
    }
    throw std::logic_error(fmt::format("template program: no stored argument {}", name));
}

}  // namespace

WhisperTemplateProgram WhisperTemplateProgram::make(Component component, const Checkpoint& checkpoint) {
    return Builder(component, checkpoint).build();
}

// Rebuilds the program text. String lines are copied as they are. Index lines are expanded from
// constants[index] and stored[index], so stored must be indexed like constants; at() throws
// otherwise. Every line ends with '\n'.
std::string WhisperTemplateProgram::text(const std::vector<std::vector<StoredArgument>>& stored) const {
    std::string result;
    for (const auto& entry : lines) {
        if (const auto* text = std::get_if<std::string>(&entry)) {
            result += *text;
        } else {
            const std::size_t index = std::get<std::size_t>(entry);
            const Constant& c = constants.at(index);
            const auto& arguments = stored.at(index);
            const std::string declared = tensorType("fp16", c.shape);
            const std::string shapeArgument =
                fmt::format("shape = tensor<uint32, [{}]>({})", c.shape.size(), shapeText(c.shape));
            // Dense constants read "val" from the weight file. Palettized ones read "indices" and
            // "lut" through constexpr_lut_to_dense. Sparse ones read "mask" and "nonzero_data"
            // through constexpr_sparse_to_dense. Every declared type is fp16.
            switch (c.kind) {
                case Kind::dense:
                    result += fmt::format("{}{} {} = const()[{}, {}];", indent, declared, c.name, nameArgument(c.name),
                                          blobArgument(storedArgument(arguments, "val")));
                    break;
                case Kind::palettized:
                    result += fmt::format("{}{} {} = constexpr_lut_to_dense()[{}, {}, {}, {}];", indent, declared,
                                          c.name, blobArgument(storedArgument(arguments, "indices")),
                                          blobArgument(storedArgument(arguments, "lut")), nameArgument(c.name),
                                          shapeArgument);
                    break;
                case Kind::sparse:
                    result += fmt::format("{}{} {} = constexpr_sparse_to_dense()[{}, {}, {}, {}];", indent, declared,
                                          c.name, blobArgument(storedArgument(arguments, "mask")),
                                          nameArgument(c.name), blobArgument(storedArgument(arguments, "nonzero_data")),
                                          shapeArgument);
                    break;
            }
        }
        result += '\n';
    }
    return result;
}

}  // namespace DarrowvaneCore
