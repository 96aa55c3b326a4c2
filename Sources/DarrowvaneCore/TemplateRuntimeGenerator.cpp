// The template runtime generator: the programs come from WhisperTemplateProgram, each constant is
// encoded from its checkpoint tensor with the export's own encoding, and the weight file is
// written in program order.
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "DarrowvaneCore/ConstantEncoding.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "DarrowvaneCore/WhisperTemplateProgram.hpp"
#include "Platform/EachInParallel.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Safetensors.hpp"

namespace DarrowvaneCore::TemplateRuntimeGenerator {
namespace {

namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

// Files of the checkpoint folder that the runtime reads besides its models, when present.
constexpr std::string_view companionFiles[] = {"config.json",       "generation_config.json",  "tokenizer_config.json",
                                               "special_tokens_map.json", "added_tokens.json", "vocab.json",
                                               "merges.txt",        "normalizer.json",         "preprocessor_config.json"};

// The counts taken from the checkpoint's config.json. The layer and head counts go to the
// encoder's or decoder's program, and melBins sets the band count of the mel program.
// readConfiguration rejects head counts below 1 but allows zero layers.
struct Configuration {
    std::int64_t encoderLayers = 0;
    std::int64_t decoderLayers = 0;
    std::int64_t encoderHeads = 1;
    std::int64_t decoderHeads = 1;
    std::int64_t melBins = 0;
};

Configuration readConfiguration(const fs::path& path) {
    try {
        const nlohmann::json json = Platform::Json::parse(Platform::Files::read(path));
        Configuration configuration;
        // Any Platform::JsonError raised while reading or checking these values, including the
        // range check's own throw, leaves as ExportError::invalidFile prefixed with the config
        // path.
        configuration.encoderLayers = Platform::Json::requiredInt(json, "encoder_layers");
        configuration.decoderLayers = Platform::Json::requiredInt(json, "decoder_layers");
        configuration.encoderHeads = Platform::Json::requiredInt(json, "encoder_attention_heads");
        configuration.decoderHeads = Platform::Json::requiredInt(json, "decoder_attention_heads");
        configuration.melBins = Platform::Json::requiredInt(json, "num_mel_bins");
        if (configuration.encoderLayers < 0 || configuration.decoderLayers < 0 || configuration.encoderHeads < 1 ||
            configuration.decoderHeads < 1) {
            throw Platform::JsonError("layer and head counts must be positive");
        }
        return configuration;
    } catch (const Platform::JsonError& error) {
        throw ExportError::invalidFile(fmt::format("{}: {}", path.string(), error.what()));
    }
}

// Encodes one program constant. A template-sourced constant becomes zeros of its shape. A
// tensor-sourced one is read from the checkpoint and checked against the shape's element count. It
// is transposed when asked, cut to its part, then encoded with the constant's kind and nbits.
ConstantEncoding::Encoded encodeConstant(const WhisperTemplateProgram::Constant& constant, const SafeTensors& tensors,
                                         int nbits) {
    // The shapes come from the checkpoint's header, which may claim more elements than any file holds.
    const std::optional<std::int64_t> elements = Platform::Safetensors::elementCount(constant.shape);
    // When no count can be computed from the shape, the error names the tensor key, or the
    // constant's name if it has no tensor.
    if (!elements) {
        throw ExportError::invalidFile(constant.source.isTemplate() ? constant.name : constant.source.tensor->key);
    }
    const std::int64_t count = *elements;
    if (constant.source.isTemplate()) {
        // Zeros of the right count go through the same encoding, so the blobs come out correctly
        // sized without any checkpoint data.
        const std::vector<float> zeros(static_cast<std::size_t>(count), 0.0f);
        return ConstantEncoding::encode(zeros, constant.kind, nbits);
    }
    const WeightSource::Tensor& source = *constant.source.tensor;
    SafeTensors::Tensor tensor = tensors.floats(source.key);
    // Only totals are compared, not dimensions: a [2, 3] tensor for a [3, 2] constant passes,
    // since both hold 6 elements.
    if (static_cast<std::int64_t>(tensor.values.size()) != count) {
        throw ExportError::shapeMismatch(fmt::format("{} [{}] for {} [{}]", source.key, fmt::join(tensor.shape, ", "),
                                                     constant.name, fmt::join(constant.shape, ", ")));
    }
    // Transposition uses the checkpoint tensor's own shape. Otherwise the buffer is moved into
    // values without copying.
    std::vector<float> values = source.transposed
                                    ? ConstantEncoding::transposed(tensor.values, tensor.shape, source.key)
                                    : std::move(tensor.values);
    // Applies source.part in place, before encoding, so only the inlier or outlier half is encoded
    // when one is asked for.
    ConstantEncoding::keepPart(values, source.part);
    try {
        return ConstantEncoding::encode(values, constant.kind, nbits);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(fmt::format("{}: {}", source.key, error.what()));
    }
}

// Appends one blob and returns how the program text refers to it. An fp16 blob counts elements as
// bytes / 2 (2048 bytes give 1024), a uint8 blob counts bytes, and the offset is where the writer
// placed it.
WhisperTemplateProgram::StoredArgument store(MILBlobWriter& writer, const std::string& name,
                                             const ConstantEncoding::Blob& blob) {
    const bool half = blob.type == MILBlobDataType::float16;
    const std::uint64_t offset = writer.append(blob.type, blob.bytes);
    return {name, half ? "fp16" : "uint8", static_cast<std::int64_t>(half ? blob.bytes.size() / 2 : blob.bytes.size()),
            offset};
}

void writeComponent(Component component, const Configuration& configuration, const SafeTensors& tensors, int nbits,
                    const fs::path& modelFolder, const std::function<void(const std::string&)>& log) {
    const auto start = std::chrono::steady_clock::now();
    WhisperTemplateProgram::Checkpoint checkpoint;
    checkpoint.layers =
        component == Component::audioEncoder ? configuration.encoderLayers : configuration.decoderLayers;
    checkpoint.heads = component == Component::audioEncoder ? configuration.encoderHeads : configuration.decoderHeads;
    // A key absent from the checkpoint yields nullopt instead of throwing. The lambda holds
    // tensors by reference, which outlives checkpoint's use here.
    checkpoint.shapeOf = [&tensors](const std::string& key) -> std::optional<std::vector<std::int64_t>> {
        const auto entry = tensors.entries().find(key);
        if (entry == tensors.entries().end()) {
            return std::nullopt;
        }
        return entry->second.shape;
    };
    const WhisperTemplateProgram program = WhisperTemplateProgram::make(component, checkpoint);

    // Each task writes only its own slot, indexed by constant, so results keep program order
    // whichever task finishes first. Writing stays on this thread because blob offsets depend on
    // append order.
    std::vector<ConstantEncoding::Encoded> encoded(program.constants.size());
    Platform::eachInParallel(program.constants.size(), [&](std::size_t i) {
        encoded[i] = encodeConstant(program.constants[i], tensors, nbits);
    });

    fs::create_directories(modelFolder / "weights");
    MILBlobWriter writer(modelFolder / "weights" / "weight.bin");
    std::vector<std::vector<WhisperTemplateProgram::StoredArgument>> stored(program.constants.size());
    // Blobs are appended in program order, then argument order, and stored[i] keeps that order for
    // program.text.
    for (std::size_t i = 0; i < program.constants.size(); ++i) {
        for (const auto& [argument, blob] : encoded[i].blobs) {
            stored[i].push_back(store(writer, argument, blob));
        }
        // Releases each constant's blobs once written, so memory falls as the weight file grows.
        encoded[i] = {};
    }
    // The weight file is finished before model.mil is written, so a failure while finishing leaves
    // no program text.
    writer.finish();
    Platform::Files::writeAtomically(modelFolder / "model.mil", program.text(stored));

    // Covers encoding and writing; count() gives seconds.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (log) {
        log(fmt::format("{}: {} weight constants, {:.1f} s", WhisperTemplateMapping::rawValue(component),
                        program.constants.size(), elapsed.count()));
    }
}

// The mel model computes its features without stored weights: its program only carries the
// window, hop and band count, and its weight file holds no blob.
void writeMelModel(const fs::path& modelFolder, std::int64_t melBins) {
    // The mel model still gets a weight file, finished with no appends, so every model folder has
    // the same layout.
    fs::create_directories(modelFolder / "weights");
    MILBlobWriter writer(modelFolder / "weights" / "weight.bin");
    writer.finish();
    // Doubled braces are fmt escapes for literal braces. {0} is melBins in both the bands constant
    // and the output shape, so 80 gives bands 80 and shape [1, 80, 1, 3000].
    const std::string text = fmt::format(
        "program(1.0)\n"
        "[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{{{\"generator\", \"make-template-runtime\"}}}})]\n"
        "{{\n"
        "    func main<ios16>(tensor<fp16, [480000]> audio) {{\n"
        "            tensor<int32, []> var_window = const()[name = tensor<string, []>(\"var_window\"), val = "
        "tensor<int32, []>(400)];\n"
        "            tensor<int32, []> var_hop = const()[name = tensor<string, []>(\"var_hop\"), val = tensor<int32, "
        "[]>(160)];\n"
        "            tensor<int32, []> var_bands = const()[name = tensor<string, []>(\"var_bands\"), val = "
        "tensor<int32, []>({0})];\n"
        "            tensor<fp16, [1, {0}, 1, 3000]> melspectrogram_features = log_mel_spectrogram(bands = var_bands, "
        "hop = var_hop, window = var_window, x = audio)[name = tensor<string, []>(\"melspectrogram_features\")];\n"
        "    }} -> (melspectrogram_features);\n"
        "}}\n",
        melBins);
    Platform::Files::writeAtomically(modelFolder / "model.mil", text);
}

void requireFile(const fs::path& path) {
    // Only a regular file passes; a folder at the path is also reported as missing.
    if (!fs::is_regular_file(path)) {
        throw ExportError::invalidFile(path.string() + " does not exist");
    }
}

}  // namespace

void generate(const Options& options) {
    if (options.nbits < 1 || options.nbits > 8) {
        throw std::invalid_argument(fmt::format("the palettization bit width must lie between 1 and 8, not {}",
                                                options.nbits));
    }
    // symlink_status makes a dangling symlink count as existing. On an error other than not-found
    // the type is none, which is also rejected.
    std::error_code ignored;
    if (fs::symlink_status(options.output, ignored).type() != fs::file_type::not_found) {
        throw ExportError::invalidFile(options.output.string() + " already exists");
    }
    // All three files are checked before anything is parsed.
    requireFile(options.checkpoint / "config.json");
    requireFile(options.checkpoint / "model.safetensors");
    requireFile(options.checkpoint / "tokenizer.json");
    const Configuration configuration = readConfiguration(options.checkpoint / "config.json");
    // Opening reads only the header; tensor data is read per constant while encoding.
    const SafeTensors tensors(options.checkpoint / "model.safetensors");

    // The staging folder is emptied first, so no leftover content can mix into this run's output.
    const fs::path staging = Platform::Files::partialSibling(options.output);
    fs::remove_all(staging);
    fs::create_directories(staging);
    try {
        for (const Component component : WhisperTemplateMapping::allComponents) {
            writeComponent(component, configuration, tensors, options.nbits,
                           staging / (std::string(WhisperTemplateMapping::rawValue(component)) + ".mlmodelc"),
                           options.log);
        }
        writeMelModel(staging / "MelSpectrogram.mlmodelc", configuration.melBins);
        // tokenizer.json is copied unconditionally since it was required. It is not in
        // companionFiles, so copy_file meets no existing destination.
        fs::copy_file(options.checkpoint / "tokenizer.json", staging / "tokenizer.json");
        for (const std::string_view name : companionFiles) {
            if (fs::is_regular_file(options.checkpoint / name)) {
                fs::copy_file(options.checkpoint / name, staging / name);
            }
        }
        // The rename publishes the finished folder in one step, relying on staging sitting beside
        // the output.
        fs::rename(staging, options.output);
    } catch (...) {
        // Cleanup errors are ignored, so the rethrown exception is the original failure.
        fs::remove_all(staging, ignored);
        throw;
    }
}

}  // namespace DarrowvaneCore::TemplateRuntimeGenerator
