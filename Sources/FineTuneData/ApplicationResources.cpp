/*
 * Derives the resources folder beside an executable, resolving the running process's own path
 * through /proc/self/exe.
 */
#include "FineTuneData/ApplicationResources.hpp"

#include <system_error>

namespace FineTuneData::ApplicationResources {

namespace fs = std::filesystem;

fs::path folder(const fs::path& program) { return program.parent_path() / "Resources"; }

fs::path folder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    // An unreadable link yields an empty path, not an exception.
    return error ? fs::path() : folder(program);
}

}  // namespace FineTuneData::ApplicationResources
