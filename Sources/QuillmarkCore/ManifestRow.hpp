// The engine's own reading of a clip manifest: of each line only the audio path, the text and the
// two mask flags matter for training.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace FineTuneData {
struct ClipRecord;
}

namespace QuillmarkCore {

struct ManifestRow {
    std::string audioFilepath;  // "audio_filepath": relative to the manifest's folder
    std::string text;           // "text"
    bool maskEdges = false;     // "mask_edges": the loss ignores the first and last word
    bool maskDigits = false;    // "mask_digits": the loss ignores words with digits

    ManifestRow() = default;
    ManifestRow(std::string audioFilepath, std::string text, bool maskEdges = false, bool maskDigits = false);
    // The clip's path and text; an absent mask flag becomes false.
    explicit ManifestRow(const FineTuneData::ClipRecord& record);

    bool operator==(const ManifestRow&) const = default;

    // The rows of a JSON Lines file in file order. Lines end at a line feed not preceded by a
    // carriage return; blank lines are skipped. Blocks. Throws Platform::FileError when the file
    // cannot be read or is not valid UTF-8, and Platform::JsonError (naming the line) at the first
    // line that is not an object with string "audio_filepath" and "text" and Boolean or null
    // "mask_edges" and "mask_digits"; no rows are returned then.
    static std::vector<ManifestRow> read(const std::filesystem::path& file);
};

}  // namespace QuillmarkCore
