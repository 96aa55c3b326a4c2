// Finding a file by name beside another. Client folders come from systems whose file names are
// normalisation- and case-insensitive; here names are looked up exactly first, then as a name
// whose part before the last "." is canonically equivalent and whose extension matches in any
// letter case ("Запись.SRT" for "Запись.srt", decomposed "й" for composed).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace FineTuneData::SiblingLookup {

// The entry of the folder with that name, found as above; no value when there is none.
std::optional<std::filesystem::path> find(const std::filesystem::path& folder, std::string_view name);

// The lower-cased extension of a file name without its dot ("" when it has none).
std::string lowercasedExtension(const std::filesystem::path& path);

}  // namespace FineTuneData::SiblingLookup
