// Reading a runtime folder back into a Whisper parameter set: each model's weight constants are
// decoded from the weight blob file (dense, palettized and sparse alike) and carried to the
// checkpoint tensors the export's template mapping names for them, the mapping run backwards:
// inlier and outlier halves are added, a bias stored twice is taken once, transposed constants are
// transposed back, and constants that keep the template's own values are skipped. The model's
// configuration comes from the tensors themselves, with the head counts and alignment heads of the
// folder's "config.json" and "generation_config.json" when they are there.
#pragma once

#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <QuillmarkCore/WhisperConfiguration.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SpeechRuntime {

// One checkpoint tensor's values, flat in the checkpoint's element order.
using DecodedTensors = std::map<std::string, std::vector<float>>;

// The tensors one model of the folder holds, by checkpoint name. Blocks; decodes constants on all
// cores. Throws SpeechRuntimeError::missingFile naming a missing model folder, "model.mil" or
// "weights/weight.bin"; SpeechRuntimeError::invalidRuntime when halves of one tensor disagree in
// size or a transposed constant is not a matrix; the export's ExportError for a program, mapping
// or blob file it cannot read.
DecodedTensors readModelTensors(const std::filesystem::path& runtimeFolder, RuntimeModel model);

// The configuration of the model the tensors of both components make up. Widths, layer counts,
// table sizes and mel bins come from the tensors; the head counts from "config.json" in the
// folder when it has them, otherwise one head per 64 dimensions. Throws
// SpeechRuntimeError::missingTensor for a tensor the sizes are read from, invalidRuntime when the
// sizes do not fit together or "config.json" is not a JSON object with whole-number head counts.
QuillmarkCore::WhisperConfiguration runtimeConfiguration(const std::filesystem::path& runtimeFolder,
                                                         const DecodedTensors& tensors);

// The (layer, head) pairs of the decoder's cross-attention that time words: "alignment_heads" of
// "generation_config.json" when the folder has it, otherwise every head of the upper half of the
// decoder layers. Throws SpeechRuntimeError::invalidRuntime when the file's heads are malformed
// or out of range.
std::vector<std::pair<std::int64_t, std::int64_t>> alignmentHeads(const std::filesystem::path& runtimeFolder,
                                                                  const QuillmarkCore::WhisperConfiguration& configuration);

}  // namespace SpeechRuntime
