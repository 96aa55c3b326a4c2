// Preloaded (LD_PRELOAD) into every process that the main job's script starts: loads the window
// probe into the application alone, so the shell, CMake and the compilers never map Qt.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

__attribute__((constructor)) void loadTheProbeIntoTheApplication() {
    if (std::string_view(program_invocation_short_name) != "orvelin-finetune") {
        return;
    }
    const char* probe = std::getenv("ORVELIN_WINDOW_PROBE_LIBRARY");
    if (probe != nullptr && dlopen(probe, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "window probe: %s\n", dlerror());
    }
}

}  // namespace
