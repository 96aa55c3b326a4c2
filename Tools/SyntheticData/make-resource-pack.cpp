// Writes a synthetic resource pack (see ResourcePackGenerator.hpp).
// Usage: make-resource-pack FOLDER [mix-clips guard-clips]
#include "SyntheticData/ResourcePackGenerator.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <string>

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(argc, argv,
                                             {.usage = "usage: make-resource-pack FOLDER [mix-clips guard-clips]\n",
                                              .fewestPositionals = 1,
                                              .mostPositionals = 3});
    // The syntax already allows 1 to 3 positional arguments; two means the mix clips came without
    // the guard clips.
    if (arguments.positionals().size() == 2) {
        arguments.refuse("Give both the mix clips and the guard clips, or neither.");
    }
    SyntheticData::ResourcePackOptions options;
    // Bounding by INT_MAX keeps the casts to int from overflowing. Either count may be 0.
    constexpr std::int64_t most = std::numeric_limits<int>::max();
    // Missing positionals keep the defaults of ResourcePackOptions.
    options.mixClips = static_cast<int>(arguments.positionalInteger(1, options.mixClips, 0, most));
    options.guardClips = static_cast<int>(arguments.positionalInteger(2, options.guardClips, 0, most));
    try {
        SyntheticData::makeResourcePack(arguments.positionals()[0], options);
        return 0;
    } catch (const std::exception& error) {
        // Generation failures exit with 1, while argument mistakes have already exited with 2.
        fmt::print(stderr, "make-resource-pack: {}\n", error.what());
        return 1;
    }
}
