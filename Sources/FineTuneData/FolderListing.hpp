// Looking files up by name in a client's folder. Client folders come from systems whose file
// names are normalisation- and case-insensitive; here a name is looked up exactly first, then as a
// name whose part before the last "." is canonically equivalent and whose extension matches in any
// letter case ("Запись.SRT" for "Запись.srt", a decomposed "й" for a composed one).
// A listing is read once and answers each lookup from an index, so that surveying a folder of
// thousands of recordings does not list the folder once per recording.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace FineTuneData {

class FolderListing {
public:
    // Lists the entries directly in the folder; an unreadable folder gives an empty listing.
    explicit FolderListing(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }

    // The entry with that name, found exactly or as above; no value when there is none.
    std::optional<std::filesystem::path> find(std::string_view name) const;

    // The subtitle file of the recording whose stem has this file name: <stem>.srt, <stem>.vtt,
    // else the best Russian variant <stem>.<code>.srt|vtt with a code matching ^ru(-[a-z]{2,4})?$
    // ("ru" first, "-orig" last, then by name).
    std::optional<std::filesystem::path> subtitles(std::string_view stemName) const;

    // The plain-text transcript of the recording whose stem has this file name: <stem>.txt, found
    // as `find` finds names. The survey and the clip builder both ask this, so that a text the
    // survey counts is one the builder reads.
    std::optional<std::filesystem::path> plainText(std::string_view stemName) const;

    // Looks one name up without listing the folder when the exact name exists.
    static std::optional<std::filesystem::path> findIn(const std::filesystem::path& folder, std::string_view name);

private:
    std::filesystem::path folder_;
    std::unordered_set<std::string> exact_;
    // Composed stem + "\n" + lower-cased extension (or "\n-" without one) → smallest such name.
    std::unordered_map<std::string, std::string> folded_;
    // Composed name → the entry's own name, in code-point order for prefix searches.
    std::multimap<std::string, std::string> composed_;
};

// The lower-cased extension of a file name without its dot ("" when it has none).
std::string lowercasedExtension(const std::filesystem::path& path);

}  // namespace FineTuneData
