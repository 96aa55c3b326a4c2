// The layout of a template Whisper program as the converter writes it: which weight constants
// the audio encoder and the text decoder declare, in which storage kind, with which shape and
// from which checkpoint tensor, and the operation lines between them. Large matrices are split
// into a palettized inlier constant and a sparse outlier constant, norms and biases are dense,
// and the encoder's positions are stored transposed. The template runtime generator fills the
// constants from a checkpoint and renders the program text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/WeightSource.hpp"
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"

namespace DarrowvaneCore {

struct WhisperTemplateProgram {
    struct Constant {
        std::string name;
        MILWeightOp::Kind kind = MILWeightOp::Kind::dense;
        std::vector<std::int64_t> shape;
        // A template source is filled with zeros.
        WeightSource source;
    };

    // Where one constant's blob arguments ended up in the weight file.
    struct StoredArgument {
        std::string name;  // "val", "lut", "indices", "mask" or "nonzero_data"
        std::string dtype;  // "fp16" or "uint8"
        std::int64_t length = 0;  // number of elements of the argument
        std::uint64_t offset = 0;  // record offset in the weight file
    };

    // What the checkpoint holds: the widths and counts read from its configuration and the shape of
    // each tensor by name (no value when the checkpoint lacks it).
    struct Checkpoint {
        std::int64_t layers = 0;
        std::int64_t heads = 1;
        std::function<std::optional<std::vector<std::int64_t>>(const std::string&)> shapeOf;
    };

    // The program of one component. The encoder needs a width of 1280, 128 mel bins and 1500
    // positions (the shapes by which the export recognises its convolutions and positions); any
    // other checkpoint shape is rejected with ExportError::shapeMismatch, a missing tensor with
    // ExportError::missingTensor.
    static WhisperTemplateProgram make(WhisperTemplateMapping::Component component, const Checkpoint& checkpoint);

    // The program text; `stored` holds the arguments of constants[i] at index i.
    std::string text(const std::vector<std::vector<StoredArgument>>& stored) const;

    WhisperTemplateMapping::Component component = WhisperTemplateMapping::Component::audioEncoder;
    std::vector<Constant> constants;
    // Program lines in order: operation text, or the index of a constant whose declaration goes there.
    std::vector<std::variant<std::string, std::size_t>> lines;
};

}  // namespace DarrowvaneCore
