// One model of a runtime folder read a checkpoint tensor at a time. The export's template mapping
// is run backwards to find the weight constants each tensor is made of: inlier and outlier halves
// are added, a bias stored twice is taken once, a transposed constant is transposed back, and
// constants that keep the template's own values are skipped. A tensor's values are then decoded
// piece by piece straight from the mapped weight file, so whoever converts them holds a few pieces
// in 32-bit floats at a time instead of the whole model, and the file's pages that a tensor was read
// from can leave the process's memory as soon as it is converted.
// Internal to the speech runtime.
#pragma once

#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <DarrowvaneCore/ConstantDecoder.hpp>
#include <DarrowvaneCore/MILBlobFile.hpp>
#include <DarrowvaneCore/MILProgram.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace SpeechRuntime {

// Element counts of checkpoint tensors, by name.
using TensorSizes = std::map<std::string, std::int64_t>;

class ModelTensors {
public:
    // Reads the model's program and maps its weight file; reads no weights yet. Throws
    // SpeechRuntimeError::missingFile naming a missing model folder, "model.mil" or
    // "weights/weight.bin"; SpeechRuntimeError::invalidRuntime when the constants of one tensor
    // disagree in size or a transposed constant is not a matrix; the export's ExportError for a
    // program, mapping or weight file it cannot read.
    ModelTensors(const std::filesystem::path& runtimeFolder, RuntimeModel model);

    // Every tensor the model's constants make up, with its element count.
    const TensorSizes& sizes() const { return sizes_; }

    // The values of one tensor in the checkpoint's element order, decoded on demand.
    class Decoder {
    public:
        // Writes values first ... first + out.size() − 1. Pieces must be asked for in order, each
        // starting where the previous one ended, the first at 0, and each at a multiple of 8.
        // Blocks while it reads the weight file.
        void decode(std::size_t first, std::span<float> out);

    private:
        friend class ModelTensors;
        struct Part {
            DarrowvaneCore::ConstantDecoder constant;
            // A transposed constant, decoded whole as stored ([columns, rows] of the tensor's
            // [rows, columns]); empty for the others.
            std::vector<float> stored;
            std::size_t rows = 0;
            std::size_t columns = 0;
        };
        std::vector<Part> parts_;
        std::vector<float> addend_;  // a later part's piece, added to the first's
    };

    // A decoder of the named tensor (one of sizes()). Checks the blobs of its constants and throws
    // what DarrowvaneCore::WeightEncoding::dequantize() throws for them; std::out_of_range for a name
    // the model does not have. The decoder must not outlive this object.
    Decoder decoder(const std::string& name) const;

    // Takes the weight file's pages that hold the named tensor out of this process's memory (see
    // DarrowvaneCore::MILBlobReader::dropPages); decoding it again still works. Throws
    // std::out_of_range for a name the model does not have.
    void dropPages(const std::string& name) const;

private:
    // The constants one tensor adds up, as indices into the program's weights.
    struct Plan {
        std::vector<std::size_t> constants;
        std::vector<bool> transposed;
        bool hasFull = false;
    };

    const Plan& plan(const std::string& name) const;

    DarrowvaneCore::MILProgram program_;
    DarrowvaneCore::MILBlobReader reader_;
    std::map<std::string, Plan> plans_;
    TensorSizes sizes_;
};

}  // namespace SpeechRuntime
