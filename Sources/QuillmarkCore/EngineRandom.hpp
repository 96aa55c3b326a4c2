// The fine-tuning engine's own random generator. The adapters' initial values and their dropout
// masks draw only from it, never from libtorch's process-wide default generator, so a run repeats
// bit for bit whatever else the process does meanwhile (a transcription, another model's set-up).
// Torch-facing: include only from code that links libtorch (QuillmarkCore, SpeechRuntime, tests).
#pragma once

#include <torch/torch.h>

#include <cstdint>

namespace QuillmarkCore {

// A new CPU generator started from `seed` (every seed is valid, 0 included). The handle is shared:
// copies draw from the same sequence. Draws lock the generator, so it may be shared between threads,
// but the order of draws then decides the values.
torch::Generator makeEngineGenerator(std::uint64_t seed);

}  // namespace QuillmarkCore
