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

#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "ToolArguments/ToolArguments.hpp"

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: make-template-runtime <checkpoint folder> <runtime folder> [--bits N]\n"
                  "  --bits N  width of the palettized constants, 1 to 8 (default 4)\n",
         .valueOptions = {"--bits"},
         .fewestPositionals = 2,
         .mostPositionals = 2});
    DarrowvaneCore::TemplateRuntimeGenerator::Options options;
    options.nbits = static_cast<int>(arguments.integer("--bits", options.nbits, 1, 8));
    options.checkpoint = arguments.positionals()[0];
    options.output = arguments.positionals()[1];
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
