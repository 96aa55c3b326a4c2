// make-template-runtime: writes a template runtime folder (mel, audio encoder and text decoder
// models with their weight files, plus the tokenizer) from a Whisper checkpoint folder.
//
//   make-template-runtime <checkpoint folder> <runtime folder> [--bits N]
//
// The runtime folder must not exist yet. --bits sets the width of the palettized constants
// (1 to 8, default 4).
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "Platform/Numbers.hpp"

namespace {

int usage() {
    std::fputs("usage: make-template-runtime <checkpoint folder> <runtime folder> [--bits N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    DarrowvaneCore::TemplateRuntimeGenerator::Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--bits") {
            if (i + 1 >= argc) {
                return usage();
            }
            const auto bits = Platform::Numbers::parseInt(argv[++i]);
            if (!bits || *bits < 1 || *bits > 8) {
                std::fputs("make-template-runtime: --bits takes a whole number from 1 to 8\n", stderr);
                return 2;
            }
            options.nbits = static_cast<int>(*bits);
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        return usage();
    }
    options.checkpoint = std::string(positional[0]);
    options.output = std::string(positional[1]);
    options.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    try {
        DarrowvaneCore::TemplateRuntimeGenerator::generate(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-template-runtime: %s\n", error.what());
        return 1;
    }
    std::printf("wrote %s\n", options.output.c_str());
    return 0;
}
