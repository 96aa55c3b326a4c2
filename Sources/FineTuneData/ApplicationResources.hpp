// Where the application's own resources lie: the data manifest "FineTuneData.json" and, when a
// packager adds one, the resources folder "FineTuneResources". They sit in the folder "Resources"
// beside the programs, in the build as in an installation:
//
//   <prefix>/bin/orvelin-finetune
//   <prefix>/bin/Resources/FineTuneData.json
//   <prefix>/bin/Resources/FineTuneResources/resources.json   (optional)
#pragma once

#include <filesystem>

namespace FineTuneData::ApplicationResources {

// The resources folder of `program` (a path to an executable): "Resources" in the program's folder.
// Touches nothing on disk; the folder may not exist.
std::filesystem::path folder(const std::filesystem::path& program);

// The same for the running process, found through /proc/self/exe; an empty path when the process
// cannot name its own program. Never throws.
std::filesystem::path folder();

}  // namespace FineTuneData::ApplicationResources
