// How a new run folder is named, the same for the application and the command-line runner, so
// that each lists the other's runs in order.
#pragma once

#include <chrono>
#include <filesystem>

namespace ClientFineTune {

// A folder in `runs` that does not exist yet, named by the local time "yyyy-MM-dd HH-mm-ss", with
// " 2", " 3", ... appended while the name is taken (a dangling link counts as taken). Creates nothing.
std::filesystem::path newRunFolder(const std::filesystem::path& runs, std::chrono::system_clock::time_point now);

}  // namespace ClientFineTune
