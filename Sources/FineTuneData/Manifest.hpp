// Clip manifests: JSON Lines files with one clip per line, each naming a 16 kHz WAV file (relative
// to the manifest's folder, or absolute with a leading "/") and its reference text. This file is
// the one reader and writer of the format; every stage that passes clips on goes through it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace FineTuneData {

// One line of a clip manifest. Absent optionals are left out of the line altogether.
struct ClipRecord {
    std::string id;                        // "id": the clip's identifier within its manifest
    std::string audioFilepath;             // "audio_filepath": WAV path relative to the manifest's folder
    std::string text;                      // "text": reference transcript, empty for silence clips
    double duration = 0;                   // "duration": seconds
    std::optional<bool> maskEdges;         // "mask_edges": the loss ignores the first and last word
    std::optional<bool> maskDigits;        // "mask_digits": the loss ignores words with digits
    std::optional<std::string> recording;  // "recording": the client recording the clip was cut from
    std::optional<std::string> kind;       // "kind": "client", "pause", "noise", "synthetic", ...
    std::optional<std::string> source;     // "source": fingerprint of the source recording
    std::optional<bool> checked;           // "checked": the client checked the clip's text

    bool operator==(const ClipRecord&) const = default;
};

// The record as one JSON object with snake-case keys; nil optionals are not written.
// Throws Platform::JsonError when the duration is not finite (JSON has no such numbers).
void to_json(nlohmann::json& json, const ClipRecord& record);
// Requires "id", "audio_filepath", "text" (strings) and "duration" (a number); reads the optional
// keys when present and not null; ignores unknown keys. Throws Platform::JsonError naming the key.
void from_json(const nlohmann::json& json, ClipRecord& record);

// The sum of the durations in list order, divided by 3600; 0 for an empty list.
double hours(const std::vector<ClipRecord>& records);

namespace Manifest {

// Replaces the file at `path` atomically with the manifest of the records in their order: one
// compact object per record, keys sorted, "/" unescaped, U+0085, U+2028 and U+2029 escaped, each
// line ending in one line feed; no records give an empty file. Creates missing parent folders.
// Blocks. Throws Platform::JsonError (nothing written) or Platform::FileError (an earlier file
// stays whole).
void write(const std::vector<ClipRecord>& records, const std::filesystem::path& path);

// The records of the manifest file in file order. Lines break at LF, VT, FF, CR, CR LF, U+0085,
// U+2028 and U+2029; empty lines are skipped. Blocks. Throws Platform::FileError when the file
// can't be read or isn't UTF-8, Platform::JsonError for the first line that is not a valid record
// (no record is returned then).
std::vector<ClipRecord> read(const std::filesystem::path& path);

}  // namespace Manifest
}  // namespace FineTuneData
