// The model package: the product of an accepted run, a ZIP archive with the extension
// "orvelinmodel" that the client's app installs. It holds every regular file of the tuned runtime
// folder, the model's descriptor "model.json", the provenance record "SOURCE.json" and, as the last
// entry, "manifest.json" with the size and SHA-256 of every other entry.
//
// Layout (every entry stored, no folder entries):
//   <runtime files and the two generated entries, sorted by path as text>
//     - the top-level "README.md", "SOURCE.json" and "export-report.json" of the runtime folder are
//       left out (files of those names inside subfolders stay)
//     - "model.json": the descriptor, pretty, keys sorted, "/" unescaped
//     - "SOURCE.json": the caller's provenance object, pretty, keys sorted, "/" written as "\/"
//   manifest.json: {"files": [{"path", "sha256", "sizeBytes"}...] in package order,
//                   "modelID", "schemaVersion": 1, "version"}, pretty, sorted, "/" unescaped
//
// The package is written as the hidden ".<name>.partial" beside the destination, flushed to disk
// and renamed over any earlier package, so the destination holds the old package or the whole new
// one, never part of one. Nothing is written before every check of the runtime folder has passed.
// What an interrupted write left (that partial file and the ZIP writer's temporary files named
// after it) is removed before a new one starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ClientFineTune::ModelPackage {

inline constexpr std::string_view baseModelID = "whisper-turbo-russian-tessaly-v2-coreml-6bit";
inline constexpr std::string_view tunedModelID = "whisper-turbo-russian-tessaly-v2-coreml-6bit-tuned";
inline constexpr std::string_view fileExtension = "orvelinmodel";
// Tells the client's app which speech-recognition runtime loads the package.
inline constexpr std::string_view runtimeIdentifier = "speechruntime";

// The descriptor written as "model.json". Reading requires all eleven keys.
struct Descriptor {
    std::string id{tunedModelID};
    std::string name = "Tessaly v2, дообученная";
    std::string version;  // given by the caller
    std::string summary;  // given by the caller
    std::vector<std::string> languages{"ru"};
    std::string runtime{runtimeIdentifier};
    std::string format = "coreml";
    std::string minimumOS = "27.0";
    std::int64_t minimumMemoryGB = 6;
    bool recommended = false;
    std::string baseModelID{ModelPackage::baseModelID};

    bool operator==(const Descriptor&) const = default;
};

void to_json(nlohmann::json& json, const Descriptor& descriptor);
void from_json(const nlohmann::json& json, Descriptor& descriptor);

// Why a package cannot be written; what() is the fixed English message.
class PackageError : public std::runtime_error {
public:
    enum class Case { emptyFile, link, unreadable, incomplete, unwritable };

    // "Empty file in the model: " + the entry's path inside the package.
    static PackageError emptyFile(const std::string& entryPath);
    // "Link in the model: " + the path of a symbolic link in the runtime folder.
    static PackageError link(const std::string& path);
    // "Cannot read " + the path of a folder that cannot be listed.
    static PackageError unreadable(const std::string& path);
    // "The model is incomplete: " + a missing runtime component + " is missing".
    static PackageError incomplete(const std::string& component);
    // "Cannot write the model file: " + the ZIP writer's description of what failed.
    static PackageError unwritable(const std::string& description);

    Case errorCase() const { return case_; }
    // The path, name or description the case carries.
    const std::string& value() const { return value_; }

private:
    PackageError(Case errorCase, std::string value, const std::string& message);
    Case case_;
    std::string value_;
};

// "Orvelin-yyyy-MM-dd-HHmm.orvelinmodel" with the time in the system's time zone.
std::string fileName(std::chrono::system_clock::time_point trainedAt);

// The relative paths ("/"-separated) of every regular file below the folder, hidden ones
// included, sorted as text. Blocks. Throws PackageError::link for any symbolic link below the
// folder, PackageError::unreadable when the folder or a folder inside it cannot be listed, and
// Platform::FileError when an item's type cannot be read.
std::vector<std::string> files(const std::filesystem::path& folder);

struct FileHash {
    std::int64_t size = 0;  // bytes
    std::string sha256;     // 64 lower-case hexadecimal digits
};

// Size and SHA-256 of a file, read in 1 MiB chunks. Blocks. Throws Platform::FileError.
FileHash hash(const std::filesystem::path& file);

// Packs the runtime folder with the descriptor and the provenance object (`source`, a JSON object)
// into `destination`, replacing an earlier package there. Returns the entry paths in package order,
// "manifest.json" not included. Blocks.
// Throws, before anything is written: PackageError::incomplete naming the first missing of
// "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"; what files() throws;
// PackageError::emptyFile for the first empty entry in package order; Platform::JsonError when the
// provenance is not an object or holds a number that is not finite or text that is not UTF-8;
// Platform::FileError when a file cannot be read. While writing, with the partial file removed:
// PackageError::unwritable for a failure of the ZIP writer, Platform::FileError when the partial
// file cannot be flushed. Platform::FileError when the package cannot be moved into place (the
// partial file stays).
std::vector<std::string> write(const std::filesystem::path& runtime, const Descriptor& descriptor,
                               const nlohmann::json& source, const std::filesystem::path& destination);

}  // namespace ClientFineTune::ModelPackage
