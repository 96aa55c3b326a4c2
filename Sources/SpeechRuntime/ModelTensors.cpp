// The template mapping run backwards, one tensor at a time.
#include "SpeechRuntime/ModelTensors.hpp"

#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <DarrowvaneCore/WhisperTemplateMapping.hpp>
#include <Platform/Files.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace SpeechRuntime {
namespace {

namespace fs = std::filesystem;
using DarrowvaneCore::MILWeightOp;
using DarrowvaneCore::WeightSource;
using Component = DarrowvaneCore::WhisperTemplateMapping::Component;

// Maps the runtime's model to the mapping's component; any model other than audioEncoder is taken
// as the text decoder.
Component component(RuntimeModel model) {
    return model == RuntimeModel::audioEncoder ? Component::audioEncoder : Component::textDecoder;
}

// Returns the path unchanged so it can be checked inside an initializer; an error while checking
// counts as absent and is reported as a missing file.
fs::path requireEntry(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        throw SpeechRuntimeError::missingFile(path.string());
    }
    return path;
}

// The dimensions of a transposed constant other than 1: [columns, rows] of the tensor's matrix.
std::vector<std::int64_t> matrixDimensions(const MILWeightOp& op, const std::string& key) {
    std::vector<std::int64_t> dimensions;
    // Size-1 dimensions are dropped, so a stored shape such as [384, 1, 1, 1536] gives [384,
    // 1536]; anything but two remaining dimensions is rejected.
    std::copy_if(op.shape.begin(), op.shape.end(), std::back_inserter(dimensions), [](auto d) { return d != 1; });
    if (dimensions.size() != 2) {
        throw SpeechRuntimeError::invalidRuntime(op.variable + " holds transposed " + key + " but is not a matrix");
    }
    return dimensions;
}

}  // namespace

// The folder is checked before model.mil inside it, so a missing model folder is reported as the
// folder itself.
ModelTensors::ModelTensors(const fs::path& runtimeFolder, RuntimeModel model)
    : program_(Platform::Files::read(requireEntry(requireEntry(runtimeFolder / folderName(model)) / "model.mil"))),
      reader_(requireEntry(runtimeFolder / folderName(model) / "weights" / "weight.bin")) {
    // The mapping ties each weight variable of the program to the checkpoint tensor it holds, for
    // the layer count the program itself shows.
    const std::map<std::string, WeightSource> sources = DarrowvaneCore::WhisperTemplateMapping::sources(
        program_, component(model), DarrowvaneCore::WhisperTemplateMapping::layerCount(program_, component(model)));
    const std::vector<MILWeightOp>& ops = program_.weights();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const MILWeightOp& op = ops[i];
        const auto source = sources.find(op.variable);
        if (source == sources.end() || source->second.isTemplate()) {
            continue;
        }
        const WeightSource::Tensor& tensor = *source->second.tensor;
        // operator[] creates the plan on a tensor's first constant; later constants join it in the
        // program's order, which decides which part decode writes directly and which it adds.
        Plan& plan = plans_[tensor.key];
        if (tensor.part == WeightSource::Part::full) {
            // A bias that both halves of a layer carry in full is the same tensor twice: take it once.
            if (plan.hasFull) {
                continue;
            }
            plan.hasFull = true;
        }
        if (tensor.transposed) {
            // Called only for its check, so a transposed constant that is not a matrix fails while
            // opening rather than midway through a conversion.
            matrixDimensions(op, tensor.key);
        }
        // The first constant sets the tensor's size; every later one must match it, since decode
        // adds the parts value by value.
        const auto [size, added] = sizes_.emplace(tensor.key, op.elementCount());
        if (!added && size->second != op.elementCount()) {
            throw SpeechRuntimeError::invalidRuntime(op.variable + " does not fit the size of " + tensor.key);
        }
        plan.constants.push_back(i);
        plan.transposed.push_back(tensor.transposed);
    }
}

const ModelTensors::Plan& ModelTensors::plan(const std::string& name) const {
    const auto found = plans_.find(name);
    if (found == plans_.end()) {
        throw std::out_of_range("the runtime model has no tensor " + name);
    }
    return found->second;
}

// Plain constants are decoded piece by piece as asked for; a transposed one is decoded whole here,
// because one piece in checkpoint order reads values spread across the whole stored constant.
ModelTensors::Decoder ModelTensors::decoder(const std::string& name) const {
    const Plan& p = plan(name);
    Decoder decoder;
    for (std::size_t k = 0; k < p.constants.size(); ++k) {
        const MILWeightOp& op = program_.weights()[p.constants[k]];
        Decoder::Part& part = decoder.parts_.emplace_back(Decoder::Part{{op, reader_}, {}, 0, 0});
        if (p.transposed[k]) {
            const std::vector<std::int64_t> dimensions = matrixDimensions(op, name);
            part.columns = static_cast<std::size_t>(dimensions[0]);
            part.rows = static_cast<std::size_t>(dimensions[1]);
            part.stored.resize(static_cast<std::size_t>(op.elementCount()));
            part.constant.decode(0, part.stored);
        }
    }
    return decoder;
}

void ModelTensors::dropPages(const std::string& name) const {
    for (const std::size_t index : plan(name).constants) {
        for (const auto& [argument, blob] : program_.weights()[index].blobs) {
            reader_.dropPages(blob.offset);
        }
    }
}

void ModelTensors::Decoder::decode(std::size_t first, std::span<float> out) {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        Part& part = parts_[k];
        if (k == 1) {
            // Needed only once a second part exists; every later part of the piece reuses this
            // buffer.
            addend_.resize(out.size());
        }
        const std::span<float> target = k == 0 ? out : std::span(addend_).first(out.size());
        if (part.stored.empty()) {
            part.constant.decode(first, target);
        } else {
            for (std::size_t i = 0; i < target.size(); ++i) {
                // Example: a tensor of 2 rows and 3 columns stored as [3, 2]; value 4 is row 1,
                // column 1, read from stored[1 · 2 + 1] = stored[3].
                const std::size_t row = (first + i) / part.columns;
                const std::size_t column = (first + i) % part.columns;
                target[i] = part.stored[column * part.rows + row];
            }
        }
        if (k > 0) {
            std::transform(out.begin(), out.end(), target.begin(), out.begin(), std::plus<>());
        }
    }
}

}  // namespace SpeechRuntime
