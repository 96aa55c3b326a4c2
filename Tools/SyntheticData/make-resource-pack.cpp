// Writes a synthetic resource pack (see ResourcePackGenerator.hpp).
// Usage: make-resource-pack FOLDER [mix-clips guard-clips]
#include "SyntheticData/ResourcePackGenerator.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fputs("usage: make-resource-pack FOLDER [mix-clips guard-clips]\n", stderr);
        return 2;
    }
    try {
        SyntheticData::ResourcePackOptions options;
        if (argc == 4) {
            options.mixClips = std::stoi(argv[2]);
            options.guardClips = std::stoi(argv[3]);
        }
        SyntheticData::makeResourcePack(argv[1], options);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "make-resource-pack: {}\n", error.what());
        return 1;
    }
}
