/*
 * Finds combined transcript documents in a folder and cuts them into blocks, one per recording.
 * blocks indexes the recordings by the key of their names, walks the folder for document files and
 * sorts them oldest first. It reads each one through read and cuts it with split, which looks up
 * every line's key to see where a recording's text begins. Among readable files sharing a folded
 * stem, the newest wins. Blocks are keyed by the standardized recording path, with the matching
 * .srt from the service folder when there is one.
 */
#include "FineTuneData/CombinedTranscripts.hpp"

#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/FolderWalk.hpp"
#include "FineTuneData/FolderListing.hpp"
#include "Platform/Regex.hpp"
#include "Platform/RichDocument.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>

namespace FineTuneData::CombinedTranscripts {
namespace fs = std::filesystem;
namespace {

// Extensions are compared lower-cased and without the dot, as lowercasedExtension gives them; any
// other file in the folder is not treated as a document.
bool isDocumentExtension(const std::string& extension) {
    static const std::unordered_set<std::string> extensions = {"txt", "text", "md", "rtf", "docx", "doc", "odt"};
    return extensions.contains(extension);
}

// The key under which versions of one file (name.docx, name.txt) and recording stems compare.
std::string foldedStem(const fs::path& path) {
    // Standardizing before dropping the extension makes "a/./notes.docx" and "a/notes.txt" share
    // one key. Lower-casing and then composing lets case and NFC/NFD variants of a name match too.
    fs::path stem = standardized(path);
    stem.replace_extension();
    return Platform::Unicode::nfc(Platform::Unicode::lowercasedPerScalar(stem.native()));
}

std::string withoutMarker(std::string text, std::string_view marker) {
    // The grapheme guard keeps a text made only of markers intact. With "**" (2 bytes), "**a**"
    // has 5 graphemes, more than 4, and becomes "a", while "****" has 4 and is kept.
    if (text.starts_with(marker) && text.ends_with(marker) &&
        Platform::Unicode::graphemeCount(text) > 2 * marker.size()) {
        text = text.substr(marker.size(), text.size() - 2 * marker.size());
    }
    return text;
}

std::string unifiedLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "\r\n" becomes one '\n' and a lone '\r' also becomes '\n', so Windows, old Mac and Unix
        // endings all split the same way.
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (text.substr(i).starts_with("\u2028") || text.substr(i).starts_with("\u2029")) {
            out += '\n';
            i += 2;
        } else if (text.substr(i).starts_with("\uFEFF")) {
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// One candidate document: its path, its modification time for ordering, and the (recording, text)
// pairs that split produced from it.
struct Document {
    fs::path path;
    fs::file_time_type modified;
    std::vector<std::pair<fs::path, std::string>> split;
};

}  // namespace

fs::path standardized(const fs::path& path) {
    // lexically_normal resolves "." and ".." without touching the disk but can leave a trailing
    // "/", as with "a/b/.." giving "a/". That slash is stripped so both spellings compare equal;
    // size > 1 keeps a lone root "/".
    fs::path normal = path.lexically_normal();
    std::string text = normal.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string key(std::string_view text) {
    // Example: "**Interview  1:**" is trimmed, loses its "**" pair to become "Interview  1:",
    // loses the colon, is lower-cased and has its inner spaces collapsed, giving "interview 1".
    std::string k = Platform::Unicode::trimmedOfWhitespaceAndNewlines(text);
    k = withoutMarker(std::move(k), "**");
    k = withoutMarker(std::move(k), "__");
    static const Platform::Regex hashes("^#+\\s*");
    k = hashes.replacingAll(k, "");
    // Only one final colon goes, and only after the markers are stripped. "**Name:**" loses both
    // markers and colon, while "**Name**:" keeps its markers because it does not end in "**", and
    // becomes "**name**".
    if (k.ends_with(':')) {
        k.pop_back();
    }
    k = Platform::Unicode::nfc(Platform::Unicode::lowercasedPerScalar(k));
    std::string joined;
    std::string word;
    // Runs of white space scalars become one space, and leading and trailing ones vanish, so
    // headings match despite uneven spacing.
    for (const char32_t scalar : Platform::Unicode::scalars(k)) {
        if (Platform::Unicode::isWhitespaceOrNewline(scalar)) {
            if (!word.empty()) {
                joined += joined.empty() ? "" : " ";
                joined += word;
                word.clear();
            }
        } else {
            word += Platform::Unicode::utf8(scalar);
        }
    }
    if (!word.empty()) {
        joined += joined.empty() ? "" : " ";
        joined += word;
    }
    return joined;
}

std::vector<std::pair<fs::path, std::string>> split(std::string_view text, const NameIndex& byName,
                                                    const fs::path& near) {
    // Line endings are unified first so the scan below only has to cut at '\n'.
    const std::string unified = unifiedLineBreaks(text);
    // The trailing "/" makes the prefix test match whole folder names only: "/in/a/" does not
    // match "/in/ab/x.wav".
    const std::string prefix = standardized(near).native() + "/";
    std::vector<std::pair<fs::path, std::string>> result;
    std::optional<fs::path> open;
    std::string buffer;
    // Kept apart from buffer.empty() so that an empty first line still counts as added and is
    // followed by '\n', which keeps blank lines inside a block.
    bool bufferEmpty = true;
    // Emits the open recording's text, trimmed, and drops it when nothing but white space remains.
    // It always clears the buffer.
    auto close = [&] {
        if (open) {
            std::string blockText = Platform::Unicode::trimmedOfWhitespaceAndNewlines(buffer);
            if (!blockText.empty()) {
                result.emplace_back(*open, std::move(blockText));
            }
        }
        buffer.clear();
        bufferEmpty = true;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = unified.find('\n', start);
        const std::string_view line =
            std::string_view(unified).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string k = key(line);
        // A blank line has an empty key and is never looked up, so it stays in the current block.
        const auto heading = k.empty() ? byName.end() : byName.find(k);
        if (heading != byName.end()) {
            std::vector<fs::path> candidates;
            // Duplicates are removed after standardizing, so one recording reached under several
            // spellings, or under both its name and its stem, counts as a single candidate.
            for (const fs::path& recording : heading->second) {
                fs::path path = standardized(recording);
                if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
                    candidates.push_back(std::move(path));
                }
            }
            // A heading that names the recording already open, such as its name repeated on the
            // next line, starts no new block, and the heading line itself is not added to the
            // text.
            const bool repeatsOpen =
                open && std::find(candidates.begin(), candidates.end(), standardized(*open)) != candidates.end();
            if (!repeatsOpen) {
                close();
                open.reset();
                // With several candidates, only a single one under the document's folder is taken.
                // None or several such candidates leave nothing open, and the text up to the next
                // heading is dropped.
                if (candidates.size() == 1) {
                    open = candidates.front();
                } else {
                    std::vector<fs::path> nearby;
                    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(nearby),
                                 [&](const fs::path& path) { return path.native().starts_with(prefix); });
                    if (nearby.size() == 1) {
                        open = nearby.front();
                    }
                }
            }
        } else if (open) {
            if (!bufferEmpty) {
                buffer += '\n';
            }
            buffer += line;
            bufferEmpty = false;
        }
        // The last line has no trailing '\n'. It is handled before the loop ends, and close then
        // flushes the final block.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    close();
    return result;
}

std::string read(const fs::path& document) {
    using Platform::RichDocument::Format;
    // Chooses the reader by the lower-cased extension. txt, text, md and any other extension fall
    // through to ClientDataset::readText.
    const std::string extension = lowercasedExtension(document);
    if (extension == "rtf") {
        return Platform::RichDocument::plainText(document, Format::rtf);
    }
    if (extension == "docx") {
        return Platform::RichDocument::plainText(document, Format::officeOpenXml);
    }
    if (extension == "doc") {
        return Platform::RichDocument::plainText(document, Format::word97);
    }
    if (extension == "odt") {
        return Platform::RichDocument::plainText(document, Format::openDocumentText);
    }
    return ClientDataset::readText(document);
}

fs::file_time_type modified(const fs::path& file) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(file, error);
    // The minimum time on failure sorts such a file as the oldest.
    return error ? fs::file_time_type::min() : time;
}

std::map<fs::path, Block> blocks(const fs::path& folder, const std::vector<fs::path>& audioFiles) {
    NameIndex index;
    std::unordered_set<std::string> recordingStems;
    for (const fs::path& recording : audioFiles) {
        // Each recording is indexed under the key of its full file name and of its stem, so a
        // heading may read "a.wav" or just "a".
        index[key(recording.filename().native())].push_back(recording);
        index[key(recording.stem().native())].push_back(recording);
        // These stems let the walk skip a document named like a recording: "a.txt" beside "a.wav"
        // is left out here.
        recordingStems.insert(foldedStem(recording));
    }
    // Without recordings no heading could match, so the folder is not walked at all.
    if (audioFiles.empty()) {
        return {};
    }

    std::vector<Document> documents;
    FolderWalk::visit(folder, [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        std::error_code error;
        // is_regular_file with an error code gives false on failure, so unreadable entries are
        // skipped. "__MACOSX" copies and anything inside the service folder are never read as
        // documents.
        if (!entry.is_regular_file(error) || !isDocumentExtension(lowercasedExtension(path)) ||
            FolderWalk::hasComponent(path, "__MACOSX") || FolderWalk::hasComponent(path, serviceFolderName) ||
            recordingStems.contains(foldedStem(path))) {
            return;
        }
        const fs::file_time_type time = entry.last_write_time(error);
        documents.push_back({path, error ? fs::file_time_type::min() : time, {}});
    });
    // Oldest first, with ties broken by canonical path order. This keeps the order stable between
    // runs and lets later steps treat the last entry as the newest.
    std::sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) {
        if (a.modified != b.modified) {
            return a.modified < b.modified;
        }
        return Platform::Unicode::compareCanonically(a.path.native(), b.path.native()) < 0;
    });

    std::vector<Document> read;
    for (Document& document : documents) {
        // read and split may throw; catching here keeps one bad document from stopping the rest.
        try {
            document.split = split(CombinedTranscripts::read(document.path), index, document.path.parent_path());
        } catch (const std::exception&) {
            continue;  // an unreadable document gives nothing; an older version may stand in
        }
        read.push_back(std::move(document));
    }

    // Of several versions of one document (notes.docx, notes.txt) only the newest counts.
    std::unordered_map<std::string, std::size_t> newestVersion;
    // Later indices overwrite earlier ones, so each folded stem maps to its newest readable
    // version: notes.txt modified after notes.docx wins.
    for (std::size_t i = 0; i < read.size(); ++i) {
        newestVersion[foldedStem(read[i].path)] = i;
    }

    std::map<fs::path, Block> result;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Document& document = read[i];
        // An older version is skipped entirely, even for recordings that the newest version does
        // not mention.
        if (newestVersion[foldedStem(document.path)] != i) {
            continue;
        }
        const fs::path documentFolder = document.path.parent_path();
        const std::optional<fs::path> serviceFolder = FolderListing::findIn(documentFolder, serviceFolderName);
        std::error_code error;
        // Only a directory of that name counts; a failing is_directory check counts as no service
        // folder.
        const bool fromOrvelin = serviceFolder && fs::is_directory(*serviceFolder, error);
        const std::optional<FolderListing> timings =
            fromOrvelin ? std::optional<FolderListing>(FolderListing(*serviceFolder)) : std::nullopt;
        for (const auto& [recording, text] : document.split) {
            std::optional<fs::path> timing;
            if (timings) {
                // A timing file is looked up in the service folder's listing by the recording's
                // stem plus ".srt".
                timing = timings->find(recording.stem().native() + ".srt");
            }
            // Documents come oldest first, so when two different documents hold a block for one
            // recording, the newer one overwrites the older.
            result[standardized(recording)] = Block{text, document.path, timing, fromOrvelin};
        }
    }
    return result;
}

}  // namespace FineTuneData::CombinedTranscripts
