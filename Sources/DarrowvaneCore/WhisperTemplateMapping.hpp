// Which checkpoint tensor each weight constant of a template Whisper program takes its new values
// from. The template names its constants in the converter's style
// (layers_3_fc1_inlier_module_weight_to_fp16_palettized), the checkpoint in the usual Whisper
// style (model.encoder.layers.3.fc1.weight); a constant that no rule covers stops the export.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/WeightSource.hpp"

namespace DarrowvaneCore::WhisperTemplateMapping {

enum class Component {
    audioEncoder,  // "AudioEncoder", checkpoint prefix "model.encoder"
    textDecoder,   // "TextDecoder", checkpoint prefix "model.decoder"
};

inline constexpr Component allComponents[] = {Component::audioEncoder, Component::textDecoder};

// "AudioEncoder" or "TextDecoder": names the model folder (+ ".mlmodelc") and begins error texts.
std::string_view rawValue(Component component);
// "model.encoder" or "model.decoder": begins every checkpoint key of the component.
std::string_view prefix(Component component);

// How many layers the program's component has: 1 + the largest layer number among constants named
// "layers_<n>_..." (the second non-empty piece of the name split at "_", with an optional sign), 0
// without any. Throws ExportError::template_ for a "layers_" name without a second piece and for a
// layer number the program cannot hold (more layers than weight constants).
std::int64_t layerCount(const MILProgram& program, Component component);

// The source of every weight constant of the program, by constant name, for a component with
// layerCount layers. Throws ExportError::template_ when the program's layer norms do not match
// the layer count, when the audio encoder has two weight constants of one name, or when a
// constant has no source. Pure; blocks only for the computation.
std::map<std::string, WeightSource> sources(const MILProgram& program, Component component, std::int64_t layerCount);

// The arguments of a call's argument list ("bias = a, weight = b, x = c") by name: the text is
// split at every ", " and each piece at every " = "; pieces that do not split into exactly two
// parts are skipped, and a later name replaces an earlier one.
std::map<std::string, std::string> argumentMap(std::string_view arguments);

}  // namespace DarrowvaneCore::WhisperTemplateMapping
