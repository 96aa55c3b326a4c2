// Reading a runtime folder back into a Whisper parameter set: each model's tensors are decoded from
// its weight file (see ModelTensors). The model's configuration comes from the tensors' sizes, with
// the head counts and alignment heads of the folder's "config.json" and "generation_config.json"
// when they are there.
#pragma once

#include <SpeechRuntime/ModelTensors.hpp>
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

// The tensors one model of the folder holds, by checkpoint name, all at once in 32-bit floats.
// Blocks; decodes tensors on all cores. Throws what ModelTensors and its decoders throw.
DecodedTensors readModelTensors(const std::filesystem::path& runtimeFolder, RuntimeModel model);

// The configuration of the model the tensors of both components make up. Widths, layer counts,
// table sizes and mel bins come from the tensors' sizes; the head counts from "config.json" in the
// folder when it has them, otherwise one head per 64 dimensions. Throws
// SpeechRuntimeError::missingTensor for a tensor the sizes are read from, invalidRuntime when the
// sizes do not fit together or "config.json" is not a JSON object with whole-number head counts.
QuillmarkCore::WhisperConfiguration runtimeConfiguration(const std::filesystem::path& runtimeFolder,
                                                         const TensorSizes& tensors);

// The (layer, head) pairs of the decoder's cross-attention that time words: "alignment_heads" of
// "generation_config.json" when the folder has it, otherwise every head of the upper half of the
// decoder layers. Throws SpeechRuntimeError::invalidRuntime when the file's heads are malformed
// or out of range.
std::vector<std::pair<std::int64_t, std::int64_t>> alignmentHeads(const std::filesystem::path& runtimeFolder,
                                                                  const QuillmarkCore::WhisperConfiguration& configuration);

}  // namespace SpeechRuntime
