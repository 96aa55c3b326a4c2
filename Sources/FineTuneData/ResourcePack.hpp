// The resource pack folder and its four clip sets: general speech to mix into training ("mix"),
// noise material ("noise"), the general-speech guard set ("guard") and the fixed part of the
// silence test ("silence-test"). Audio paths in the sets are relative to the pack's folder.
#pragma once

#include "FineTuneData/Manifest.hpp"

#include <filesystem>
#include <vector>

namespace FineTuneData {

struct ResourcePack {
    std::filesystem::path root;
    std::vector<ClipRecord> mix;
    std::vector<ClipRecord> noise;
    std::vector<ClipRecord> guardSet;
    std::vector<ClipRecord> silenceTest;

    // Reads "mix.jsonl", "noise.jsonl", "guard.jsonl" and "silence-test.jsonl" directly inside the
    // folder, in that order; all four are required (an empty file is an empty set). Blocks. Throws
    // the manifest reader's error of the first that cannot be read.
    explicit ResourcePack(std::filesystem::path packRoot);
};

}  // namespace FineTuneData
