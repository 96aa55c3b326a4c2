// Paths as the screens show them.
#pragma once

#include <QString>
#include <filesystem>

namespace OrvelinFineTune {

// The last component of a path, also of one that ends in a separator ("/a/b/" gives "b").
QString lastComponent(const std::filesystem::path& path);

// The whole path as text.
QString pathText(const std::filesystem::path& path);

}  // namespace OrvelinFineTune
