// One input recording as the survey describes it: its audio file, its name within the input, what
// kind of text was found for it, its length from the header and a content fingerprint that marks
// copies of one recording under different names.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace FineTuneData {

struct SourceRecording {
    enum class Transcript {
        subtitles,  // timed segments
        text,       // a plain text of a recording of at most 30 s, or of unknown length
        longText,   // a plain text of a longer recording: needs word alignment before cutting
        manifest,   // a clip of a clip manifest
    };

    std::filesystem::path audio;
    std::string name;  // path relative to the input folder, or the manifest line's "audio_filepath"
    std::optional<Transcript> transcript;
    std::optional<double> duration;      // seconds, from the file's header
    std::optional<std::string> fingerprint;

    bool operator==(const SourceRecording&) const = default;

    // "<size>-<sha256>" (named apart from the field, which C++ cannot overload): the file's size in bytes in decimal and the lowercase hex SHA-256 of at
    // most 64 KiB from its middle (from (size − 65536) / 2 when larger than 64 KiB, else from the
    // start). No value when the file cannot be read or is empty. Never throws; reads one window.
    static std::optional<std::string> fingerprintOf(const std::filesystem::path& file);

    // Both durations known and less than 0.1 s apart, and both fingerprints present and equal.
    bool isCopy(const SourceRecording& other) const;
};

// The case name ("subtitles", "text", "longText", "manifest") and back.
std::string_view rawValue(SourceRecording::Transcript transcript);
std::optional<SourceRecording::Transcript> transcriptNamed(std::string_view text);

// Keys "audio", "name", "transcript", "duration", "fingerprint"; absent optionals left out.
// Reading throws Platform::JsonError for a missing "audio" or "name" or a value of the wrong type.
void to_json(nlohmann::json& json, const SourceRecording& recording);
void from_json(const nlohmann::json& json, SourceRecording& recording);

}  // namespace FineTuneData
