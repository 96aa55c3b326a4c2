#include "FineTuneData/ApplicationResources.hpp"

#include <system_error>

namespace FineTuneData::ApplicationResources {

namespace fs = std::filesystem;

fs::path folder(const fs::path& program) {
    return (program.parent_path() / ".." / "share" / "orvelin-finetune").lexically_normal();
}

fs::path folder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : folder(program);
}

fs::path manifest(const fs::path& resources) { return resources / "FineTuneData.json"; }

}  // namespace FineTuneData::ApplicationResources
