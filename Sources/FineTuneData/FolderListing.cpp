/*
 * Builds three indexes over one folder listing and answers name lookups from them. `find` tries
 * the exact name, then a key made of the NFC-composed stem and the lower-cased extension.
 * `subtitles` also scans the composed-name multimap by prefix for Russian language variants and
 * picks one by rank, then by canonical order. Names that are not valid UTF-8 keep their raw bytes
 * in every key.
 */
#include "FineTuneData/FolderListing.hpp"

#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <vector>

namespace FineTuneData {
namespace fs = std::filesystem;
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name that is not valid UTF-8 stays as its bytes: read as text, different bad bytes would all
// become U+FFFD and one recording's text would be found for another.
std::string composed(std::string_view text) {
    // ASCII text is already in NFC; invalid UTF-8 shows up as a change made by sanitizing.
    if (isAscii(text) || Platform::Unicode::sanitized(text) != text) {
        return std::string(text);
    }
    return Platform::Unicode::nfc(text);
}

std::string foldedKey(const fs::path& name) {
    // Example: "Запись.SRT" gives the key "Запись\nsrt". "notes" gives "notes\n-", which stays
    // apart from "notes." because that name's lone dot yields an empty extension and the key
    // "notes\n".
    return composed(name.stem().native()) + "\n" + (name.has_extension() ? lowercasedExtension(name) : "-");
}

// Rank of a subtitle language code: "ru" first, other regional variants next, "-orig" last.
int languageRank(const std::string& code) {
    if (code == "ru") {
        return 0;
    }
    return code.ends_with("-orig") ? 2 : 1;
}

}  // namespace

std::string lowercasedExtension(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.size() <= 1) {
        return {};
    }
    std::string bare = extension.substr(1);
    if (isAscii(bare)) {
        std::transform(bare.begin(), bare.end(), bare.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return bare;
    }
    return Platform::Unicode::lowercasedPerScalar(bare);
}

FolderListing::FolderListing(const fs::path& folder) : folder_(folder) {
    std::error_code error;
    // An empty path lists the current directory. Iteration stops at the first error and keeps the
    // entries read up to then.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path name = it->path().filename();
        exact_.insert(name.native());
        const auto [found, inserted] = folded_.try_emplace(foldedKey(name), name.native());
        // Of several matches (talk.SRT and talk.Srt) the smallest name, whatever the listing order.
        if (!inserted && name.native() < found->second) {
            found->second = name.native();
        }
        // A multimap is used because two entries can compose to the same name, one spelled
        // composed and one decomposed.
        composed_.emplace(composed(name.native()), name.native());
    }
}

std::optional<fs::path> FolderListing::find(std::string_view name) const {
    // An exact match wins even when a case or normalisation variant also exists.
    if (exact_.contains(std::string(name))) {
        return folder_ / std::string(name);
    }
    const auto found = folded_.find(foldedKey(fs::path(std::string(name))));
    if (found == folded_.end()) {
        return std::nullopt;
    }
    return folder_ / found->second;
}

std::optional<fs::path> FolderListing::findIn(const fs::path& folder, std::string_view name) {
    std::error_code error;
    if (fs::exists(folder / std::string(name), error)) {
        return folder / std::string(name);
    }
    return FolderListing(folder).find(name);
}

std::optional<fs::path> FolderListing::plainText(std::string_view stemName) const {
    return find(std::string(stemName) + ".txt");
}

std::optional<fs::path> FolderListing::subtitles(std::string_view stemName) const {
    for (const char* extension : {".srt", ".vtt"}) {
        if (auto found = find(std::string(stemName) + extension)) {
            return found;
        }
    }
    static const Platform::Regex languageCode("^ru(-[a-z]{2,4})?$");
    // The stem is composed so that it matches the composed keys. Because the multimap is ordered,
    // every key with this prefix lies in one contiguous run starting at lower_bound.
    const std::string prefix = composed(stemName) + ".";
    struct Candidate {
        int rank;
        std::string name;
    };
    std::vector<Candidate> candidates;
    for (auto it = composed_.lower_bound(prefix); it != composed_.end() && it->first.starts_with(prefix); ++it) {
        const std::string extension = lowercasedExtension(fs::path(it->second));
        if (extension != "srt" && extension != "vtt") {
            continue;
        }
        const std::string rest = it->first.substr(prefix.size());
        // The code lies between the prefix and the last dot. Example: "talk.ru-orig.srt" with the
        // prefix "talk." gives the rest "ru-orig.srt" and the code "ru-orig", which has rank 2.
        const std::size_t lastDot = rest.rfind('.');
        if (lastDot == std::string::npos) {
            continue;  // the prefix's dot is the extension's: no code at all
        }
        const std::string code = Platform::Unicode::lowercasedPerScalar(rest.substr(0, lastDot));
        if (languageCode.contains(code)) {
            candidates.push_back({languageRank(code), it->second});
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    const auto best = std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        // Equal ranks are decided by a canonical comparison of the entries' own names, so the
        // choice does not depend on listing order.
        return Platform::Unicode::compareCanonically(a.name, b.name) < 0;
    });
    return folder_ / best->name;
}

}  // namespace FineTuneData
