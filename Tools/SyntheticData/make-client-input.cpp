// Writes a synthetic client input folder (see ClientInputGenerator.hpp).
// Usage: make-client-input FOLDER [sessions episodes sentences-per-recording] [--voices V1,V2,...]
// The voices are espeak-ng voice names ("ru", "ru+f3", ...); the recordings take them in turn.
// The long recording's word times go to FOLDER.words.jsonl, one {"text","start","end"} per line.
#include <fmt/format.h>

#include <Platform/Files.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "SyntheticData/ClientInputGenerator.hpp"

namespace {

constexpr const char* usage =
    "usage: make-client-input FOLDER [sessions episodes sentences-per-recording] [--voices V1,V2,...]\n";

std::vector<std::string> commaSeparated(std::string_view text) {
    std::vector<std::string> items;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) {
            items.emplace_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> positional;
    SyntheticData::ClientInputOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--voices" && i + 1 < argc) {
            options.voices = commaSeparated(argv[++i]);
        } else if (argument.starts_with("-")) {
            std::fputs(usage, stderr);
            return 2;
        } else {
            positional.push_back(argument);
        }
    }
    if ((positional.size() != 1 && positional.size() != 4) || options.voices.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        if (positional.size() == 4) {
            options.sessions = std::stoi(std::string(positional[1]));
            options.episodes = std::stoi(std::string(positional[2]));
            options.sentencesPerRecording = std::stoi(std::string(positional[3]));
        }
        const std::filesystem::path folder = positional[0];
        const auto input = SyntheticData::makeClientInput(folder, options);
        std::string lines;
        for (const auto& word : input.longWords) {
            lines += nlohmann::json{{"text", word.text}, {"start", word.start}, {"end", word.end}}.dump() + "\n";
        }
        Platform::Files::writeAtomically(folder.string() + ".words.jsonl", lines);
        fmt::print("{} recordings in {} voices, {:.1f} minutes\n", input.recordings.size(), options.voices.size(),
                   input.seconds / 60);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "make-client-input: {}\n", error.what());
        return 1;
    }
}
