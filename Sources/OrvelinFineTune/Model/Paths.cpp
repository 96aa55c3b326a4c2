/*
 * Builds the application's folders from the XDG variables and the home folder. Every call reads
 * the environment anew. home takes an absolute $HOME first, then the current user's password
 * entry, then "/". xdgFolder uses a variable only when its value is absolute, and otherwise joins
 * a fallback below home.
 */
#include "OrvelinFineTune/Model/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace OrvelinFineTune::Paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* applicationFolder = "Orvelin Fine-Tune";

fs::path home() {
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        return value;
    }
    // The entry's strings must fit in this buffer. If getpwuid_r fails for any reason, home falls
    // through to "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

// The XDG base directory rules ignore a value that is empty or relative.
fs::path xdgFolder(const char* variable, const fs::path& fallbackBelowHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return home() / fallbackBelowHome;
}

}  // namespace

fs::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share") / applicationFolder; }

fs::path runs() { return dataHome() / "runs"; }

fs::path inputs() { return dataHome() / "inputs"; }

fs::path data() { return dataHome() / "Data"; }

fs::path instanceLock() { return dataHome() / ".instance-lock"; }

fs::path settingsFile() { return xdgFolder("XDG_CONFIG_HOME", ".config") / applicationFolder / "settings.conf"; }

}  // namespace OrvelinFineTune::Paths
