// make-data-parts: packs resource data folders into data part files and writes the data manifest
// that lists them.
//
//   make-data-parts OUTPUT_FOLDER BASE_URL VERSION DATE ROLE=NAME=FOLDER...
//
// Each ROLE=NAME=FOLDER ("pack", "baseCheckpoint" or "baseRuntime", the folder name the content
// gets in the data store, the folder to pack) becomes OUTPUT_FOLDER/NAME.orvelindata; the
// manifest, with the parts in the order given, becomes OUTPUT_FOLDER/FineTuneData.json.
#include <fmt/format.h>
#include <fmt/std.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FineTuneData/DataManifest.hpp"
#include "MakeDataParts/DataPartWriter.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

namespace fs = std::filesystem;
using FineTuneData::DataManifest;

constexpr const char* usage = "usage: make-data-parts OUTPUT_FOLDER BASE_URL VERSION DATE ROLE=NAME=FOLDER...\n";

// Parses one ROLE=NAME=FOLDER argument, writes its part file into output, and returns the manifest
// entry with the hash and sizes of what was written. Only the first two '=' signs split the text,
// so the folder may itself contain '=': pack=voice=/tmp/a=b gives role pack, name voice and folder
// /tmp/a=b.
DataManifest::Part packPart(std::string_view argument, const fs::path& output) {
    const std::size_t first = argument.find('=');
    // With no first '=', second stays npos, so the single test below rejects both missing
    // separators.
    const std::size_t second = first == std::string_view::npos ? first : argument.find('=', first + 1);
    if (second == std::string_view::npos) {
        throw std::invalid_argument(fmt::format("\"{}\" is not ROLE=NAME=FOLDER.", argument));
    }
    DataManifest::Part part;
    const auto role = DataManifest::role(argument.substr(0, first));
    if (!role) {
        throw std::invalid_argument(fmt::format("\"{}\" is no role (pack, baseCheckpoint, baseRuntime).",
                                                argument.substr(0, first)));
    }
    part.role = *role;
    part.name = std::string(argument.substr(first + 1, second - first - 1));
    part.file = part.name + ".orvelindata";
    // The name becomes a file name below output, so anything but a plain file name is refused
    // before anything is written.
    if (!DataManifest::isPlainFileName(part.name)) {
        throw std::invalid_argument(fmt::format("\"{}\" is not a single file name.", part.name));
    }
    const fs::path folder(argument.substr(second + 1));
    if (!fs::is_directory(folder)) {
        throw std::invalid_argument(fmt::format("{} is not a folder.", folder));
    }
    // Parts are written one at a time, so an error in a later argument leaves the earlier part
    // files in output and writes no manifest.
    const MakeDataParts::WrittenPart written = MakeDataParts::writeDataPart(folder, output / part.file);
    part.sha256 = written.sha256;
    part.size = written.size;
    part.unpackedSize = written.unpackedSize;
    // Casting to long long keeps %lld correct whatever type std::int64_t is.
    std::printf("%s: %s, %lld bytes, %lld bytes unpacked\n", part.file.c_str(), part.sha256.c_str(),
                static_cast<long long>(part.size), static_cast<long long>(part.unpackedSize));
    return part;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv, {.usage = usage, .fewestPositionals = 5, .mostPositionals = ToolArguments::anyNumber});
    const std::vector<std::string>& given = arguments.positionals();
    try {
        const fs::path output = given[0];
        DataManifest manifest;
        manifest.baseURL = given[1];
        manifest.version = arguments.positionalInteger(2, 0, std::numeric_limits<std::int64_t>::min());
        manifest.date = given[3];
        // The output folder is created before any part is written into it; existing folders are
        // accepted.
        fs::create_directories(output);
        // Arguments from the fifth on are the parts, and they enter the manifest in the order
        // given.
        for (std::size_t i = 4; i < given.size(); ++i) {
            manifest.parts.push_back(packPart(given[i], output));
        }
        const fs::path manifestFile = output / "FineTuneData.json";
        Platform::Files::writeAtomically(manifestFile, Platform::Json::pretty(manifest));
        // Reading the manifest back from disk and comparing it with the one built means a field
        // that does not survive the JSON round trip makes the tool fail.
        if (DataManifest::read(manifestFile) != manifest) {
            throw std::runtime_error("The written manifest does not read back the same.");
        }
        std::printf("%s\n", manifestFile.c_str());
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "make-data-parts: {}\n", error.what());
        return 1;
    }
}
