// Writes a synthetic client input folder (see ClientInputGenerator.hpp).
// Usage: make-client-input FOLDER [sessions episodes sentences-per-recording]
// The long recording's word times go to FOLDER.words.jsonl, one {"text","start","end"} per line.
#include "SyntheticData/ClientInputGenerator.hpp"

#include <Platform/Files.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fputs("usage: make-client-input FOLDER [sessions episodes sentences-per-recording]\n", stderr);
        return 2;
    }
    try {
        SyntheticData::ClientInputOptions options;
        if (argc == 5) {
            options.sessions = std::stoi(argv[2]);
            options.episodes = std::stoi(argv[3]);
            options.sentencesPerRecording = std::stoi(argv[4]);
        }
        const std::filesystem::path folder = argv[1];
        const auto input = SyntheticData::makeClientInput(folder, options);
        std::string lines;
        for (const auto& word : input.longWords) {
            lines += nlohmann::json{{"text", word.text}, {"start", word.start}, {"end", word.end}}.dump() + "\n";
        }
        Platform::Files::writeAtomically(folder.string() + ".words.jsonl", lines);
        fmt::print("{} recordings, {:.1f} minutes\n", input.recordings.size(), input.seconds / 60);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "make-client-input: {}\n", error.what());
        return 1;
    }
}
