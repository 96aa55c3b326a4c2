/*
 * Turns paths into screen text: either the last component or the whole path.
 */
#include "OrvelinFineTune/Screens/PathText.hpp"

namespace OrvelinFineTune {

QString lastComponent(const std::filesystem::path& path) {
    // "/a/b/" has an empty filename, so its parent "/a/b" supplies "b".
    const std::filesystem::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return QString::fromStdString(name.string());
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace OrvelinFineTune
