// Combined transcript documents: one text or word-processor file holding the texts of many
// recordings, each after a heading line that names the recording. Finds such documents in an
// input folder, cuts them into one block per recording, lets the most recently modified document
// win, and notes the client app's export (its service folder of per-recording segment times).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace FineTuneData::CombinedTranscripts {

struct Block {
    std::string text;                           // the recording's lines, trimmed, never empty
    std::filesystem::path source;               // the document
    std::optional<std::filesystem::path> timing;  // segment times in the service folder, when there
    bool fromOrvelin = false;                   // the document's folder holds the service folder

    bool operator==(const Block&) const = default;
};

// Heading key → the recordings whose file name (with or without extension) gives that key.
using NameIndex = std::unordered_map<std::string, std::vector<std::filesystem::path>>;

// The folder beside a document that the client app exports its segment times into.
inline constexpr std::string_view serviceFolderName = "Служебное — не изменять";

// The blocks of every combined document below the folder, keyed by the recording's standardised
// path ("." and ".." resolved). Never fails: unlistable folders and unreadable documents give
// nothing. Blocks on the file system.
std::map<std::filesystem::path, Block> blocks(const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& audioFiles);

// The normalised key of a heading line or file name: trimmed, one pair of "**" or "__" and leading
// "#"s removed, one final ":" removed, composed, lower-cased, inner white space collapsed.
std::string key(std::string_view text);

// The document's text cut at heading lines into (recording, text) pairs, in document order. A
// heading naming recordings in several folders picks the one at or below `near`, the document's
// folder; text under a heading that names no single recording is dropped.
std::vector<std::pair<std::filesystem::path, std::string>> split(std::string_view text, const NameIndex& byName,
                                                                  const std::filesystem::path& near);

// The document's plain text by its extension: rtf, docx, doc and odt through the rich document
// readers, anything else as a text file. Throws the reader's error.
std::string read(const std::filesystem::path& document);

// The file's content modification time; the earliest time when it cannot be read.
std::filesystem::file_time_type modified(const std::filesystem::path& file);

// The path with "." and ".." components resolved and no trailing "/".
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace FineTuneData::CombinedTranscripts
