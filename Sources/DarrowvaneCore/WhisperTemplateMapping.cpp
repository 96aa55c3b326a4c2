// The template mapping in five passes over the program: layer constants by name, constants that
// keep the template's values, layer norms paired in program order, the component's own rules
// (embeddings, the encoder's convolutions found through the program's conv calls, the encoder's
// transposed positions), and finally the check that nothing is left without a source.
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/Regex.hpp"

namespace DarrowvaneCore::WhisperTemplateMapping {
namespace {

using Part = WeightSource::Part;

// Matches converter-style layer constant names. Group 1 is the layer number, 2 the module, 3 the
// half and 4 weight or bias. An optional "_palettized" or "_sparsified" ending is accepted, so
// names with or without either suffix match. The regex is built once, on first use.
const Platform::Regex& layerPattern() {
    static const Platform::Regex pattern(
        "^layers_(\\d+)_(self_attn_(?:q|k|v|o)_proj|encoder_attn_(?:q|k|v|o)_proj|fc1|fc2)_(inlier|outlier)_module_"
        "(weight|bias)_to_fp16(?:_palettized|_sparsified)?$");
    return pattern;
}

const Platform::Regex& convolutionPattern() {
    // Captures the argument list of a conv call line. Because ".*" is greedy, the capture runs up
    // to the last ")[name" on the line.
    static const Platform::Regex pattern("= conv\\((.*)\\)\\[name");
    return pattern;
}

// Splits at each occurrence and keeps empty pieces: "a, , b" split at ", " gives "a", "", "b".
// Text without the separator comes back as one piece, the whole text.
std::vector<std::string> splitAtEvery(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, begin)) {
        pieces.emplace_back(text.substr(begin, at - begin));
        begin = at + separator.size();
    }
    pieces.emplace_back(text.substr(begin));
    return pieces;
}

// Joins the split pieces with the replacement, so every occurrence of target is swapped. For
// example, "self_attn_o_proj" with "_attn_" → "_attn." gives "self_attn.o_proj".
std::string replacingEvery(std::string_view text, std::string_view target, std::string_view replacement) {
    std::string result;
    const std::vector<std::string> pieces = splitAtEvery(text, target);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            result += replacement;
        }
        result += pieces[i];
    }
    return result;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Entries are written with [], so a later pass can replace them. Constants matching neither branch
// are left for the later passes.
void mapLayerConstants(const MILProgram& program, std::string_view keyPrefix,
                       std::map<std::string, WeightSource>& table) {
    for (const MILWeightOp& op : program.weights()) {
        if (const auto match = layerPattern().firstMatch(op.variable)) {
            // Example: layers_3_self_attn_o_proj_outlier_module_weight_to_fp16_sparsified has
            // group 2 "self_attn_o_proj", which becomes "self_attn.o_proj" and then
            // "self_attn.out_proj". The key is then "<prefix>.layers.3.self_attn.out_proj.weight".
            const std::string module =
                replacingEvery(replacingEvery(*match->groups[2], "_attn_", "_attn."), "o_proj", "out_proj");
            const std::string& half = *match->groups[3];
            const std::string& weightOrBias = *match->groups[4];
            const std::string key =
                std::string(keyPrefix) + ".layers." + *match->groups[1] + "." + module + "." + weightOrBias;
            // A bias always takes the full tensor, whichever half its name says. Only weights are
            // split into Part::inlier and Part::outlier.
            const Part part = weightOrBias == "bias" ? Part::full : half == "inlier" ? Part::inlier : Part::outlier;
            table[op.variable] = WeightSource::fromTensor(key, part);
        } else if (endsWith(op.variable, "_mean_0_to_fp16") || endsWith(op.variable, "_variance_0_to_fp16") ||
                   op.variable == "linear_0_bias_0_to_fp16") {
            // Mean and variance constants and the decoder's output bias keep the values already in
            // the template.
            table[op.variable] = WeightSource::templateValues();
        }
    }
}

// Builds the layer-norm keys in the order the template program declares them. Each layer gets
// self_attn, then (decoder only) encoder_attn, then final, and a single "<prefix>.layer_norm"
// comes last. An encoder with 32 layers gives 2 × 32 + 1 = 65 keys; a decoder with 4 layers gives
// 3 × 4 + 1 = 13.
std::vector<std::string> expectedNorms(Component component, std::string_view keyPrefix, std::int64_t layerCount) {
    const std::vector<std::string_view> perLayer =
        component == Component::textDecoder
            ? std::vector<std::string_view>{"self_attn_layer_norm", "encoder_attn_layer_norm", "final_layer_norm"}
            : std::vector<std::string_view>{"self_attn_layer_norm", "final_layer_norm"};
    std::vector<std::string> norms;
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        for (const std::string_view name : perLayer) {
            norms.push_back(std::string(keyPrefix) + ".layers." + std::to_string(layer) + "." + std::string(name));
        }
    }
    norms.push_back(std::string(keyPrefix) + ".layer_norm");
    return norms;
}

// Pairs gamma constants with keys purely by position: the i-th gamma in program order takes the
// i-th key.
void mapLayerNorms(const MILProgram& program, Component component, std::int64_t layerCount,
                   std::map<std::string, WeightSource>& table) {
    const std::vector<std::string> norms = expectedNorms(component, prefix(component), layerCount);
    std::vector<std::string> gammas;
    for (const MILWeightOp& op : program.weights()) {
        if (endsWith(op.variable, "_gamma_0_to_fp16")) {
            gammas.push_back(op.variable);
        }
    }
    // A count mismatch throws before any layer-norm entry is written.
    if (gammas.size() != norms.size()) {
        throw ExportError::template_(std::string(rawValue(component)) + " has " + std::to_string(gammas.size()) +
                                     " layer norms, expected " + std::to_string(norms.size()));
    }
    for (std::size_t i = 0; i < gammas.size(); ++i) {
        table[gammas[i]] = WeightSource::fromTensor(norms[i] + ".weight", Part::full);
        // Each beta's name is derived from its gamma's name rather than found in the program.
        table[replacingEvery(gammas[i], "_gamma_0_to_fp16", "_beta_0_to_fp16")] =
            WeightSource::fromTensor(norms[i] + ".bias", Part::full);
    }
}

// Covers the decoder constants that no generic rule handles. The token table is taken in full; the
// positional table's inlier and outlier constants are both taken from one checkpoint tensor. These
// fixed names are written whether or not the program has them, because rejectLeftovers only checks
// the program's own constants.
void mapDecoderEmbeddings(std::string_view keyPrefix, std::map<std::string, WeightSource>& table) {
    const std::string p(keyPrefix);
    table["embed_tokens_weight_to_fp16"] = WeightSource::fromTensor(p + ".embed_tokens.weight", Part::full);
    table["embed_positions_inlier_module_weight_to_fp16"] =
        WeightSource::fromTensor(p + ".embed_positions.weight", Part::inlier);
    table["embed_positions_outlier_module_weight_to_fp16_sparsified"] =
        WeightSource::fromTensor(p + ".embed_positions.weight", Part::outlier);
}

void mapEncoderConvolutionsAndPositions(const MILProgram& program, std::string_view keyPrefix,
                                        std::map<std::string, WeightSource>& table) {
    // The map holds views into the program's own name strings, so it is usable only while program
    // is. A repeated name throws here, before anything is mapped.
    std::map<std::string_view, const MILWeightOp*> byName;
    for (const MILWeightOp& op : program.weights()) {
        if (!byName.emplace(op.variable, &op).second) {
            throw ExportError::template_("AudioEncoder has two weight constants named " + op.variable);
        }
    }
    const std::string p(keyPrefix);
    for (const std::string& line : program.lines()) {
        // The cheap substring test skips most lines before the regex runs.
        if (line.find("= conv(") == std::string::npos) {
            continue;
        }
        const auto match = convolutionPattern().firstMatch(line);
        if (!match) {
            continue;
        }
        const std::map<std::string, std::string> arguments = argumentMap(*match->groups[1]);
        const auto weightArgument = arguments.find("weight");
        if (weightArgument == arguments.end()) {
            continue;
        }
        const auto op = byName.find(weightArgument->second);
        // Skips arguments that are not weight constants and constants that already have a source.
        // The 1 x 1 projection weights, for example, were already mapped by name in
        // mapLayerConstants.
        if (op == byName.end() || table.contains(weightArgument->second)) {
            continue;
        }
        const std::vector<std::int64_t>& shape = op->second->shape;
        std::string name;
        // Only two kernel-width-3 shapes are recognised: [1280, 128, 1, 3] is conv1 and [1280,
        // 1280, 1, 3] is conv2. Any other convolution is skipped and left to rejectLeftovers.
        if (shape == std::vector<std::int64_t>{1280, 128, 1, 3}) {
            name = "conv1";
        } else if (shape == std::vector<std::int64_t>{1280, 1280, 1, 3}) {
            name = "conv2";
        } else {
            continue;
        }
        // A palettized weight is taken as the inlier half, and its convolution's bias comes from
        // the checkpoint. Any other weight is the outlier half, and its bias keeps the template's
        // values.
        const bool palettized = op->second->kind == MILWeightOp::Kind::palettized;
        table[weightArgument->second] =
            WeightSource::fromTensor(p + "." + name + ".weight", palettized ? Part::inlier : Part::outlier);
        if (const auto bias = arguments.find("bias"); bias != arguments.end()) {
            table[bias->second] = palettized ? WeightSource::fromTensor(p + "." + name + ".bias", Part::full)
                                             : WeightSource::templateValues();
        }
    }
    // The dense [1, 1280, 1, 1500] constant takes the checkpoint's positional table. The trailing
    // true is the same flag the program builder sets for this constant, whose checkpoint tensor is
    // [1500, 1280].
    for (const MILWeightOp& op : program.weights()) {
        if (op.kind == MILWeightOp::Kind::dense && op.shape == std::vector<std::int64_t>{1, 1280, 1, 1500}) {
            table[op.variable] = WeightSource::fromTensor(p + ".embed_positions.weight", Part::full, true);
        }
    }
}

void rejectLeftovers(const MILProgram& program, Component component,
                     const std::map<std::string, WeightSource>& table) {
    // Leftovers are collected in program order, and the error names at most the first 8.
    std::vector<std::string> leftovers;
    for (const MILWeightOp& op : program.weights()) {
        if (!table.contains(op.variable)) {
            leftovers.push_back(op.variable);
        }
    }
    if (leftovers.empty()) {
        return;
    }
    std::string names;
    for (std::size_t i = 0; i < std::min<std::size_t>(leftovers.size(), 8); ++i) {
        names += (i == 0 ? "" : ", ") + leftovers[i];
    }
    throw ExportError::template_(std::string(rawValue(component)) + ": no source for " + names);
}

// The second non-empty piece of a "layers_" name as a layer number.
std::optional<std::int64_t> layerNumber(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Splits at '_' and drops empty pieces, stopping after two. So "layers__12_fc1" yields
    // "layers" and "12".
    while (start <= name.size() && pieces.size() < 2) {
        const std::size_t end = std::min(name.find('_', start), name.size());
        if (end > start) {
            pieces.push_back(name.substr(start, end - start));
        }
        start = end + 1;
    }
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    // A leading '+' is removed before parsing; whatever Platform::Numbers::parseInt gives for the
    // rest is returned.
    std::string_view digits = pieces[1];
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    return Platform::Numbers::parseInt(digits);
}

bool hasSecondPiece(std::string_view name) {
    // True when some character other than '_' follows the first '_'. "layers_" and "layers___"
    // give false; "layers_x" gives true.
    return name.find_first_not_of('_', name.find('_')) != std::string_view::npos;
}

}  // namespace

std::string_view rawValue(Component component) {
    return component == Component::audioEncoder ? "AudioEncoder" : "TextDecoder";
}

std::string_view prefix(Component component) {
    return component == Component::audioEncoder ? "model.encoder" : "model.decoder";
}

std::map<std::string, std::string> argumentMap(std::string_view arguments) {
    std::map<std::string, std::string> result;
    for (const std::string& piece : splitAtEvery(arguments, ", ")) {
        // A piece such as "x = a = b" splits into three parts and is dropped.
        std::vector<std::string> parts = splitAtEvery(piece, " = ");
        if (parts.size() == 2) {
            result[std::move(parts[0])] = std::move(parts[1]);
        }
    }
    return result;
}

// The passes must run in this order. The convolution pass skips names that earlier passes mapped,
// and the leftovers check has to see the entries of every pass.
std::map<std::string, WeightSource> sources(const MILProgram& program, Component component, std::int64_t layerCount) {
    std::map<std::string, WeightSource> table;
    mapLayerConstants(program, prefix(component), table);
    mapLayerNorms(program, component, layerCount, table);
    if (component == Component::textDecoder) {
        mapDecoderEmbeddings(prefix(component), table);
    } else {
        mapEncoderConvolutionsAndPositions(program, prefix(component), table);
    }
    rejectLeftovers(program, component, table);
    return table;
}

// Example: constants from layers_0_… to layers_31_… give a largest number of 31 and a count of 32.
// Names whose second piece does not parse are ignored.
std::int64_t layerCount(const MILProgram& program, Component component) {
    std::optional<std::int64_t> largest;
    for (const MILWeightOp& op : program.weights()) {
        if (!op.variable.starts_with("layers_")) {
            continue;
        }
        if (!hasSecondPiece(op.variable)) {
            throw ExportError::template_(fmt::format("{}: {} names no layer number", rawValue(component), op.variable));
        }
        if (const auto number = layerNumber(op.variable)) {
            largest = std::max(largest.value_or(*number), *number);
        }
    }
    // A negative largest number is treated as no layers.
    if (!largest || *largest < 0) {
        return 0;
    }
    // Every layer has several constants, so a layer number beyond the count of constants cannot be
    // real; refusing it here also keeps the mapping from listing an absurd number of layer norms.
    if (*largest >= static_cast<std::int64_t>(program.weights().size())) {
        throw ExportError::template_(fmt::format("{} names layer {} but has only {} weight constants",
                                                 rawValue(component), *largest, program.weights().size()));
    }
    return *largest + 1;
}

}  // namespace DarrowvaneCore::WhisperTemplateMapping
