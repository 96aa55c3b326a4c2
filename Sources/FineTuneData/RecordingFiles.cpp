// Which files of a client folder are recordings, their subtitle files, their names relative to
// the input folder, and the decoding of text files.
#include "FineTuneData/ClientDataset.hpp"

#include "FineTuneData/FolderWalk.hpp"
#include "FineTuneData/FolderListing.hpp"
#include "Platform/Files.hpp"
#include "Platform/TextEncoding.hpp"
#include "Platform/Unicode.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace FineTuneData {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t largestTextFile = 256u << 20;

// Container rank of each recording extension: audio containers first, then video, then the rest.
const std::unordered_map<std::string, int>& recordingExtensions() {
    static const std::unordered_map<std::string, int> ranks = [] {
        std::unordered_map<std::string, int> table;
        for (const char* e : {"wav", "mp3", "m4a", "m4b", "aac", "flac", "aif", "aiff", "aifc", "caf", "amr", "ogg",
                              "opus"}) {
            table.emplace(e, 0);
        }
        for (const char* e : {"mp4", "m4v", "mov", "qta", "3gp", "3g2"}) {
            table.emplace(e, 1);
        }
        for (const char* e : {"webm", "mkv"}) {
            table.emplace(e, 2);
        }
        return table;
    }();
    return ranks;
}

// Paths that are not valid UTF-8 read their bad bytes as U+FFFD, so different ones can compare
// equal as text; their bytes keep them apart and in a fixed order.
bool lessByText(const fs::path& a, const fs::path& b) {
    const int byText = Platform::Unicode::compareCanonically(a.native(), b.native());
    return byText != 0 ? byText < 0 : a.native() < b.native();
}

// Folding a path that is not valid UTF-8 would turn its bad bytes into U+FFFD and make one
// recording of files that have nothing in common; such a path is its own key.
std::string groupKey(const std::string& stem) {
    if (!ClientDataset::nameIsText(stem)) {
        return stem;
    }
    return Platform::Unicode::nfc(Platform::Unicode::lowercasedPerScalar(stem));
}

}  // namespace

std::vector<fs::path> ClientDataset::audioFiles(const fs::path& folder) {
    struct Choice {
        fs::path file;
        int rank;
    };
    // Grouped by the path without extension, lower-cased and composed: names that differ only in
    // letter case or normalisation are one recording, as on the systems clients export from.
    std::unordered_map<std::string, Choice> groups;
    FolderWalk::visit(folder, [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        const auto rank = recordingExtensions().find(lowercasedExtension(path));
        if (rank == recordingExtensions().end() || FolderWalk::hasComponent(path, "__MACOSX")) {
            return;
        }
        fs::path stem = path;
        stem.replace_extension();
        const std::string key = groupKey(stem.native());
        const auto [found, inserted] = groups.try_emplace(key, Choice{path, rank->second});
        if (!inserted) {
            Choice& kept = found->second;
            if (rank->second < kept.rank || (rank->second == kept.rank && lessByText(path, kept.file))) {
                kept = Choice{path, rank->second};
            }
        }
    });
    std::vector<fs::path> files;
    files.reserve(groups.size());
    for (auto& [key, choice] : groups) {
        files.push_back(std::move(choice.file));
    }
    std::sort(files.begin(), files.end(), lessByText);
    return files;
}

bool ClientDataset::nameIsText(std::string_view name) {
    return Platform::Unicode::sanitized(name) == name;
}

std::optional<fs::path> ClientDataset::subtitles(const fs::path& stem) {
    return FolderListing(stem.parent_path()).subtitles(stem.filename().native());
}

std::string ClientDataset::relativePath(const fs::path& file, const fs::path& folder) {
    auto resolved = [](const fs::path& path) {
        std::error_code error;
        fs::path real = fs::weakly_canonical(path, error);
        if (error) {
            real = fs::absolute(path, error).lexically_normal();
        }
        std::string text = real.native();
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        return text;
    };
    const std::string filePath = resolved(file);
    const std::string folderPath = resolved(folder);
    const std::string prefix = folderPath == "/" ? folderPath : folderPath + "/";
    if (filePath.starts_with(prefix) && filePath.size() > prefix.size()) {
        return filePath.substr(prefix.size());
    }
    return fs::path(filePath).filename().string();
}

std::string ClientDataset::readText(const fs::path& file) {
    // Only regular files of a sane size: a FIFO would block the reader and a stray multi-gigabyte
    // file with a text extension would be read whole into memory.
    std::error_code error;
    if (fs::exists(file, error) && !fs::is_regular_file(file, error)) {
        throw Platform::FileError(fmt::format("Could not read {}: it is not a regular file.", file));
    }
    if (const std::uintmax_t size = fs::file_size(file, error); !error && size > largestTextFile) {
        throw Platform::FileError(
            fmt::format("Could not read {}: at {} MB it is too large for a transcript.", file, size >> 20));
    }
    const std::string bytes = Platform::Files::read(file);
    // The UTF-32 marks come first: the little-endian one begins like UTF-16's.
    const bool utf32LittleEndian = bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4));
    if (utf32LittleEndian || bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        if (auto text = Platform::TextEncoding::strict(std::string_view(bytes).substr(4),
                                                       utf32LittleEndian ? "UTF-32LE" : "UTF-32BE")) {
            return *text;
        }
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool bigEndian = bytes[0] == '\xFE';
        if (auto text = Platform::TextEncoding::strictUtf16(std::string_view(bytes).substr(2), bigEndian)) {
            return *text;
        }
    }
    const char* accepted = "UTF-8, UTF-16 or UTF-32 with a byte order mark, or Windows-1251";
    if (bytes.find('\0') != std::string::npos) {
        throw Platform::TextEncodingError(file, accepted);
    }
    if (auto text = Platform::TextEncoding::strictUtf8(bytes)) {
        return text->starts_with("\xEF\xBB\xBF") ? text->substr(3) : *text;
    }
    if (auto text = Platform::TextEncoding::strict(bytes, "windows-1251")) {
        return *text;
    }
    throw Platform::TextEncodingError(file, accepted);
}

}  // namespace FineTuneData
