// Writes a synthetic client input folder (see ClientInputGenerator.hpp).
#include <fmt/format.h>

#include <Platform/Files.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "SyntheticData/ClientInputGenerator.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

// The same text answers --help and follows every refusal.
constexpr const char* usage =
    "usage: make-client-input FOLDER [sessions episodes sentences-per-recording] [--voices V1,V2,...]\n"
    "  Writes synthetic Russian recordings with their texts into FOLDER: sessions of episodes with\n"
    "  subtitles (3 sessions of 2 episodes of 8 sentences by default), two recordings of the app's\n"
    "  export folder, a short and a long recording with plain texts. The long recording's word times\n"
    "  go to FOLDER.words.jsonl, one {\"text\",\"start\",\"end\"} per line.\n"
    "  --voices V1,V2,...  espeak-ng voice names (\"ru\", \"ru+f3\", ...) that the recordings take in\n"
    "                      turn; \"ru\" by default\n";

// Empty items are dropped: "ru,,ru+f3," gives {"ru", "ru+f3"}, and "" gives nothing. The <= lets
// the piece after the last comma be read, and min turns a missing comma (npos) into the text's
// end.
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
    const ToolArguments::Arguments arguments(
        argc, argv, {.usage = usage, .valueOptions = {"--voices"}, .fewestPositionals = 1, .mostPositionals = 4});
    // The syntax allows 1 to 4 positional arguments, so this check refuses only 2 or 3.
    if (arguments.positionals().size() != 1 && arguments.positionals().size() != 4) {
        arguments.refuse("Give the sessions, the episodes and the sentences per recording together, or none of them.");
    }
    SyntheticData::ClientInputOptions options;
    // Bounding every count by INT_MAX keeps the static_cast<int> from overflowing.
    constexpr std::int64_t most = std::numeric_limits<int>::max();
    // With only FOLDER given, each count keeps its default. Sessions and episodes may be 0, but a
    // recording needs at least one sentence.
    options.sessions = static_cast<int>(arguments.positionalInteger(1, options.sessions, 0, most));
    options.episodes = static_cast<int>(arguments.positionalInteger(2, options.episodes, 0, most));
    options.sentencesPerRecording =
        static_cast<int>(arguments.positionalInteger(3, options.sentencesPerRecording, 1, most));
    if (const auto voices = arguments.text("--voices")) {
        options.voices = commaSeparated(*voices);
        // Catches lists of commas alone, such as "--voices ,", before any work starts.
        if (options.voices.empty()) {
            arguments.refuse("--voices needs at least one voice name.");
        }
    }
    try {
        const std::filesystem::path folder = arguments.positionals()[0];
        const auto input = SyntheticData::makeClientInput(folder, options);
        std::string lines;
        // Each word of the long recording becomes one compact JSON object per line.
        for (const auto& word : input.longWords) {
            lines += nlohmann::json{{"text", word.text}, {"start", word.start}, {"end", word.end}}.dump() + "\n";
        }
        // The file sits beside the folder: "out" gives "out.words.jsonl". It is written even when
        // there are no words, leaving it empty.
        Platform::Files::writeAtomically(folder.string() + ".words.jsonl", lines);
        fmt::print("{} recordings in {} voices, {:.1f} minutes\n", input.recordings.size(), options.voices.size(),
                   input.seconds / 60);
        return 0;
    } catch (const std::exception& error) {
        // Failures while writing exit with 1, which keeps them apart from argument refusals, which
        // exit with 2.
        fmt::print(stderr, "make-client-input: {}\n", error.what());
        return 1;
    }
}
