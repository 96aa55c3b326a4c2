/*
 * Reads the pack's four clip manifests from fixed names inside its folder; any manifest that fails
 * to read aborts construction.
 */
#include "FineTuneData/ResourcePack.hpp"

namespace FineTuneData {

ResourcePack::ResourcePack(std::filesystem::path packRoot)
    : root(std::move(packRoot)),
      mix(Manifest::read(root / "mix.jsonl")),
      noise(Manifest::read(root / "noise.jsonl")),
      guardSet(Manifest::read(root / "guard.jsonl")),
      silenceTest(Manifest::read(root / "silence-test.jsonl")) {}

}  // namespace FineTuneData
