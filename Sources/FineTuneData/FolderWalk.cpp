/*
 * Walks a folder tree with an explicit stack instead of recursion. It calls the visitor for each
 * entry whose name does not start with a dot, and descends only into real folders.
 */
#include "FineTuneData/FolderWalk.hpp"

#include "Platform/Unicode.hpp"

#include <algorithm>
#include <vector>

namespace FineTuneData::FolderWalk {
namespace fs = std::filesystem;

bool isHidden(const fs::path& name) {
    const std::string& text = name.native();
    return !text.empty() && text.front() == '.';
}

bool hasComponent(const fs::path& path, std::string_view name) {
    return std::any_of(path.begin(), path.end(), [&](const fs::path& part) {
        // Every component, the root and the file name included, is compared by canonical
        // equivalence.
        return Platform::Unicode::canonicallyEqual(part.native(), name);
    });
}

void visit(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& visitor) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error) {
            continue;
        }
        std::vector<fs::path> subfolders;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            // An error while advancing ends this folder's listing; entries already visited stay
            // visited.
            if (error) {
                break;
            }
            const fs::directory_entry& entry = *it;
            if (isHidden(entry.path().filename())) {
                continue;
            }
            visitor(entry);
            std::error_code statusError;
            // symlink_status does not follow links, so a link to a folder reports the symlink type
            // and is not pushed. A failed status check gives a non-folder type.
            if (entry.symlink_status(statusError).type() == fs::file_type::directory) {
                subfolders.push_back(entry.path());
            }
        }
        // Last pushed is walked first: keep the listing's order of subfolders.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

}  // namespace FineTuneData::FolderWalk
