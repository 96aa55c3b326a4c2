// Where the application's own resources lie: the data manifest "FineTuneData.json" and, when a
// packager adds one, the resources folder "FineTuneResources". They are installed beside the
// programs, in the data folder of the same installation prefix:
//
//   <prefix>/bin/orvelin-finetune
//   <prefix>/share/orvelin-finetune/FineTuneData.json
//   <prefix>/share/orvelin-finetune/FineTuneResources/resources.json   (optional)
#pragma once

#include <filesystem>

namespace FineTuneData::ApplicationResources {

// The resources folder of the installation that holds `program` (a path to an executable):
// `program`'s folder, "..", "share", "orvelin-finetune", with "." and ".." resolved lexically.
// Touches nothing on disk; the folder may not exist (a program run from the build folder has none).
std::filesystem::path folder(const std::filesystem::path& program);

// The same for the running process, found through /proc/self/exe; an empty path when the process
// cannot name its own program. Never throws.
std::filesystem::path folder();

// `folder`/"FineTuneData.json".
std::filesystem::path manifest(const std::filesystem::path& resources);

}  // namespace FineTuneData::ApplicationResources
