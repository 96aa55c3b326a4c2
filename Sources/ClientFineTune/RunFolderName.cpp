/*
 * Names a new run folder after the local time, to the second, and keeps adding a counter to the
 * name until no entry of that name exists in `runs`.
 */
#include "ClientFineTune/RunFolderName.hpp"

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <system_error>

namespace ClientFineTune {

std::filesystem::path newRunFolder(const std::filesystem::path& runs, std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills `local` without shared static storage; tm_year counts from 1900 and tm_mon
    // from 0, hence the +1900 and +1 below.
    localtime_r(&seconds, &local);
    const std::string name = fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::filesystem::path folder = runs / name;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as taken; the first
    // retry is "<name> 2", then "<name> 3", and so on.
    for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(folder, error)); ++number) {
        folder = runs / fmt::format("{} {}", name, number);
    }
    return folder;
}

}  // namespace ClientFineTune
