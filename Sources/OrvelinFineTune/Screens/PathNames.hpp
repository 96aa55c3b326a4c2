// How the screens name a file or folder to the user: by its last path component.
#pragma once

#include <QString>
#include <filesystem>

namespace OrvelinFineTune {

// The last component of `path`, also when it ends in a separator ("/a/Записи/" gives "Записи").
inline QString lastComponent(const std::filesystem::path& path) {
    const auto name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return QString::fromStdString(name.string());
}

}  // namespace OrvelinFineTune
