/*
 * Builds the engine's seeded generator on libtorch's own CPU generator implementation.
 */
#include "QuillmarkCore/EngineRandom.hpp"

#include <ATen/CPUGeneratorImpl.h>

namespace QuillmarkCore {

torch::Generator makeEngineGenerator(std::uint64_t seed) { return at::make_generator<at::CPUGeneratorImpl>(seed); }

}  // namespace QuillmarkCore
