// Recursive listing of an input folder the way every reader of client folders needs it: entries
// whose name begins with "." are neither listed nor entered, symbolic links to folders are listed
// but not followed (so links cannot loop or lead outside the folder), and folders that cannot be
// read are passed over without a report.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace FineTuneData::FolderWalk {

// Calls the visitor once for every entry below the folder (files and folders), parents first.
void visit(const std::filesystem::path& folder, const std::function<void(const std::filesystem::directory_entry&)>& visitor);

// True for a name that the walk leaves out.
bool isHidden(const std::filesystem::path& name);

// True when one of the path's components is the name, compared as Unicode text (a decomposed
// spelling of the name counts, as it does for every other name in client folders).
bool hasComponent(const std::filesystem::path& path, std::string_view name);

}  // namespace FineTuneData::FolderWalk
